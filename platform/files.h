#pragma once
// Files and folders, named by the Windows-style path texts the driver builds
// ("c:\work\Device.csv", "\\server\share\x", ".\Devices") or by plain POSIX
// paths. Every function translates its path with nativePath() itself, so the
// callers keep working on the driver's own texts and the translation has one
// home. Results that can fail are operating-system error codes (errno on
// POSIX): 0 is success.
#include <cstddef>
#include <string>
#include <vector>

namespace pv::platform {

enum class EntryKind { missing, file, folder, link, other };

// What is at the path, without following a link in its last step. A trailing
// separator is ignored, so "x\" and "x" name the same entry.
EntryKind entryKind(const std::string& path);

// True if the path names a folder, following links (as opening it would).
bool isFolder(const std::string& path);

// True if the path itself is a symbolic link.
bool isLink(const std::string& path);

// Creates one folder; its parent must exist.
int createFolder(const std::string& path);

// Removes one empty folder.
int removeFolder(const std::string& path);

// Deletes a file, or a link itself (never what it points to). A file without
// any write permission counts as read-only and is refused with EACCES, the
// way Windows refuses to delete a read-only file.
int deleteFile(const std::string& path);

struct FolderEntry {
  std::string name;
  EntryKind kind;  // links are reported as links, never as what they point to
};

// The entries of a folder whose names match the pattern, sorted by name byte
// by byte, without "." and "..". The pattern knows "*" and "?" and ignores
// case, as Windows does; a pattern ending in ".*" also matches names without
// a dot, so "*.*" matches every name. A folder where nothing matches gives 0
// and no entries.
int listFolder(const std::string& folder, const std::string& pattern,
               std::vector<FolderEntry>& entries);

// The process's current folder as a path text with "\" separators ("/home/a"
// is "\home\a" on POSIX).
int currentFolder(std::string& folder);

// The operating system's text for an error code.
std::string systemErrorText(int code);

// Reads the whole file into `contents` (bytes as they are, NULs included). A
// file larger than `maxBytes` is not read at all, and one that grows past it
// while being read is not kept: the error is then EFBIG (POSIX) or
// ERROR_FILE_TOO_LARGE (Windows) and `contents` is left alone.
int readWholeFile(const std::string& path, std::string& contents, std::size_t maxBytes);

// Creates or truncates the file and writes `contents` to it. What was written
// before a failure stays in the file.
int writeWholeFile(const std::string& path, const std::string& contents);

}  // namespace pv::platform
