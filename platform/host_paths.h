#pragma once
// Windows-style path texts ("c:\PvDorvatine_AutoPatch.log") turned into paths
// the operating system can open. On Windows this is the identity. On POSIX a
// drive path names a folder under the root folder (see docs/posix-platform.md).
#include <string>

namespace pv::platform {

// The folder everything of the POSIX layer lives under: $PVHALCYN_ROOT, or
// $HOME/.pvhalcyn. Created, with its drive folders, when first asked for.
// POSIX: the empty text when that folder belongs to another user (it is then
// not used at all).
std::string rootFolder();

// The path of a file directly in the root folder; the empty text when there
// is no usable root folder.
std::string pathInRoot(const char* name);

// The native path for a Windows-style path text; the empty text (which names
// nothing) for a drive path when there is no usable root folder.
std::string nativePath(const std::string& windowsPath);

}  // namespace pv::platform
