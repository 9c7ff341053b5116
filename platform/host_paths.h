#pragma once
// Windows-style path texts ("c:\PvDorvatine_AutoPatch.log") turned into paths
// the operating system can open. On Windows this is the identity. On POSIX a
// drive path names a folder under the root folder (see docs/posix-platform.md).
#include <string>

namespace pv::platform {

// The folder everything of the POSIX layer lives under: $PVHALCYN_ROOT, or
// $HOME/.pvhalcyn. Created, with its drive folders, when first asked for.
std::string rootFolder();

// The native path for a Windows-style path text.
std::string nativePath(const std::string& windowsPath);

}  // namespace pv::platform
