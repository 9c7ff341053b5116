#pragma once
// Files and folders, named by the Windows-style path texts the driver builds
// ("c:\work\Device.csv", "\\server\share\x", ".\Devices") or by plain POSIX
// paths. Every function translates its path with nativePath() itself, so the
// callers keep working on the driver's own texts and the translation has one
// home. Results that can fail are operating-system error codes (errno on
// POSIX): 0 is success.
#include <cstddef>
#include <cstdint>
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

// What tells one state of a file from another without reading it: its size,
// its last modification and which file it is (POSIX: device and inode;
// Windows: volume serial number and file index). A file edited in place to the
// same size shows a new modification time, and one saved anew under the same
// name is another file. A stamp of all zeros is the stamp of no file.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // POSIX: nanoseconds since 1970; Windows: FILETIME ticks
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at the path (a link in the last step followed).
int fileStampOf(const std::string& path, FileStamp& stamp);

// Reads the whole file into `contents` (bytes as they are, NULs included). A
// file larger than `maxBytes` is not read at all, and one that grows past it
// while being read is not kept: the error is then EFBIG (POSIX) or
// ERROR_FILE_TOO_LARGE (Windows) and `contents` is left alone. `stamp`, when
// given, receives the stamp of the file read.
int readWholeFile(const std::string& path, std::string& contents, std::size_t maxBytes,
                  FileStamp* stamp = nullptr);

// Creates or truncates the file and writes `contents` to it. What was written
// before a failure stays in the file. On Windows other programs may keep the
// file open for reading and writing meanwhile.
int writeWholeFile(const std::string& path, const std::string& contents);

// Gives the file `contents` without ever losing what it held: the bytes go to
// a temporary file in the same folder ("<name>.tmp.<process>.<n>"), which
// then takes the file's place. A failure leaves the old file whole and removes
// the temporary file. Temporary files of the file's own that a process which
// has ended left behind (killed between its write and its rename) are removed
// first; nothing else is. A link in the last step is followed, so its target
// is replaced and the link stays.
// The old file's permissions are kept (POSIX: mode, and owner where allowed;
// Windows: attributes and security). A file that may not be written is
// refused as it would be by opening it for writing; on POSIX that includes a
// file without any write permission, which counts as read-only as on Windows.
// Windows: when another program holds the file open without letting it be
// deleted, the file cannot be replaced; it is then rewritten in place, as far
// as that program's sharing allows, and a failure part way can leave it cut
// short. `stamp`, when given, receives the new file's stamp.
int replaceFile(const std::string& path, const std::string& contents, FileStamp* stamp = nullptr);

// What appendToFile() and cutFileTo() give when the file is not the one
// they were told of. No operating-system code is negative.
inline constexpr int kFileChanged = -1;

// Writes `contents` at the end of the existing file whose stamp is `stamp`
// (empty `contents` only checks that). A file with another stamp (changed,
// replaced or removed behind the caller's back) is left alone with
// kFileChanged; a missing file is not created. A write that fails part way
// (a full disk) is cut back to the old end, so the file keeps its old bytes.
// `stamp` then holds the file's stamp as the call leaves it, or the stamp of
// no file when that is not known. Read-only files are refused as by
// replaceFile().
int appendToFile(const std::string& path, const std::string& contents, FileStamp& stamp);

// Cuts the existing file whose stamp is `stamp` back to its first `size`
// bytes, which takes no room on the disk; another file is left alone with
// kFileChanged. `stamp` is updated as by appendToFile().
int cutFileTo(const std::string& path, std::uint64_t size, FileStamp& stamp);

// True for the codes that say the disk (or the user's share of it) is full.
bool isOutOfSpaceError(int code);

// A log file held open for appending records.
struct LogFile;

// Opens a log file for appending, creating it when missing; with `empty` it is
// emptied first. `log` is null on failure. POSIX: only a regular file (another
// kind that opens is EINVAL), never through a symbolic link in the last step
// (ELOOP: emptying the log would otherwise empty whatever a link planted at
// its path leads to), and opening never waits (a pipe in its place is
// refused).
int logFileOpen(const std::string& path, bool empty, LogFile*& log);

// Appends one record with one write, so that it reaches the file at once. A
// write that fails part way (a full disk) is taken back: the file holds every
// record whole or not at all, and the next record starts on a line of its own.
// Windows writes the log as text, each "\n" as CR LF, as a log opened in text
// mode always was.
int logFileAppend(LogFile* log, const std::string& record);

// Closes the log; null is allowed.
void logFileClose(LogFile* log);

// True for the codes that say a file, or a folder on its path, does not exist.
bool isNotFoundError(int code);

}  // namespace pv::platform
