#pragma once
// Files and folders, named by the Windows-style path texts the driver builds
// ("c:\work\Device.csv", "\\server\share\x", ".\Devices") or by plain POSIX
// paths. Every function translates its path with nativePath() itself, so the
// callers keep working on the driver's own texts and the translation has one
// home. Results that can fail are operating-system error codes (errno on
// POSIX): 0 is success.
#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Whether two names in one folder name the same file: byte for byte on
// POSIX, without regard to case on Windows, as its file systems compare them.
bool sameFileName(const std::string& a, const std::string& b);

// The process's current folder as a path text with "\" separators ("/home/a"
// is "\home\a" on POSIX).
int currentFolder(std::string& folder);

// The operating system's text for an error code.
std::string systemErrorText(int code);

// The code of the calling thread's last failed system call: errno on POSIX,
// GetLastError() on Windows (which also holds the sockets' errors).
int lastSystemError();

// Reads the whole file into `contents` (bytes as they are, NULs included). A
// file larger than `maxBytes` is not read at all, and one that grows past it
// while being read is not kept: the error is then EFBIG (POSIX) or
// ERROR_FILE_TOO_LARGE (Windows) and `contents` is left alone.
int readWholeFile(const std::string& path, std::string& contents, std::size_t maxBytes);

// Creates or truncates the file and writes `contents` to it. What was written
// before a failure stays in the file. On Windows other programs may keep the
// file open for reading and writing meanwhile.
int writeWholeFile(const std::string& path, const std::string& contents);

// Gives the file `contents` without ever losing what it held: the bytes go to
// a temporary file in the same folder, which then takes the file's place. A
// failure leaves the old file whole and removes the temporary file. A link in
// the last step is followed, so its target is replaced and the link stays.
// The old file's permissions are kept (POSIX: mode, and owner where allowed;
// Windows: attributes and security). A file that may not be written is
// refused as it would be by opening it for writing; on POSIX that includes a
// file without any write permission, which counts as read-only as on Windows.
// Windows: when another program holds the file open without letting it be
// deleted, the file cannot be replaced; it is then rewritten in place, as far
// as that program's sharing allows, and a failure part way can leave it cut
// short.
int replaceFile(const std::string& path, const std::string& contents);

// What appendToFile() gives when the file is not `expectedSize` bytes long.
// No operating-system code is negative.
inline constexpr int kFileChanged = -1;

// Writes `contents` at the end of an existing file that is exactly
// `expectedSize` bytes long (empty `contents` only checks that). A file of
// another size is left alone with kFileChanged; a missing file is not created.
// A write that fails part way is cut back to the old end, so the file keeps
// its old bytes. Read-only files are refused as by replaceFile().
int appendToFile(const std::string& path, const std::string& contents, std::uint64_t expectedSize);

// Opens a log file for appending, creating it when missing; with `empty` it is
// emptied first. Null when it cannot be opened. POSIX: only a regular file,
// never through a symbolic link in the last step (emptying the log would
// otherwise empty whatever a link planted at its path leads to), and opening
// never waits (a pipe in its place is refused).
std::FILE* openLogFile(const std::string& path, bool empty);

// True for the codes that say a file, or a folder on its path, does not exist.
bool isNotFoundError(int code);

}  // namespace pv::platform
