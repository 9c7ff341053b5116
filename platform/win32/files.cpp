// Files and folders on Windows, through the A functions. Path texts are
// native already; error codes are GetLastError() values.
#include "platform/files.h"
#include "platform/text_case.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "platform/options.h"
#include "platform/temporary_names.h"
#include "platform/win32/file_kinds.h"

namespace pv::platform {
namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// "x\" and "x" name the same entry; a drive root ("c:\") and a lone
// separator keep theirs.
std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && isSeparator(path.back()) && !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  return path;
}

// Only symbolic links and junctions lead somewhere else. Other reparse points
// (cloud-storage placeholders, deduplicated files) are files and folders of
// their own, which the removals must go into and delete like any other.
bool isLinkTag(DWORD reparseTag) {
  return reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

int lastError() {
  return static_cast<int>(::GetLastError());
}

FileStamp stampOfInformation(const BY_HANDLE_FILE_INFORMATION& information) {
  FileStamp stamp;
  stamp.size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  stamp.modified =
      static_cast<std::int64_t>((std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                                information.ftLastWriteTime.dwLowDateTime);
  stamp.volume = information.dwVolumeSerialNumber;
  stamp.file = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return stamp;
}

// The stamp of an open file, or that of no file.
FileStamp stampOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  return ::GetFileInformationByHandle(file, &information) ? stampOfInformation(information)
                                                          : FileStamp{};
}

}  // namespace

EntryKind kindOfAttributes(DWORD attributes, DWORD reparseTag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(reparseTag))
    return EntryKind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return EntryKind::folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE)
    return EntryKind::other;
  return EntryKind::file;
}

EntryKind entryKind(const std::string& path) {
  std::string native = withoutTrailingSeparators(path);
  DWORD attributes = ::GetFileAttributesA(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return EntryKind::missing;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return kindOfAttributes(attributes, 0);
  // The entry's own tag comes with its directory entry. A tag that cannot be
  // read counts as a link, which is never followed.
  WIN32_FIND_DATAA found{};
  HANDLE finder = ::FindFirstFileA(native.c_str(), &found);
  if (finder == INVALID_HANDLE_VALUE)
    return EntryKind::link;
  ::FindClose(finder);
  return kindOfAttributes(attributes, found.dwReserved0);
}

bool isFolder(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return true;
  // A link to a folder counts only while its target is a folder: opening
  // follows the link, as using the folder would.
  HANDLE opened =
      ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION information{};
  bool folder = ::GetFileInformationByHandle(opened, &information) &&
                (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  ::CloseHandle(opened);
  return folder;
}

bool isLink(const std::string& path) {
  return entryKind(path) == EntryKind::link;
}

int createFolder(const std::string& path) {
  return ::CreateDirectoryA(path.c_str(), nullptr) ? 0 : lastError();
}

int removeFolder(const std::string& path) {
  return ::RemoveDirectoryA(path.c_str()) ? 0 : lastError();
}

int deleteFile(const std::string& path) {
  std::string native = withoutTrailingSeparators(path);
  DWORD attributes = ::GetFileAttributesA(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return lastError();
  // A link to a folder is itself removed as a folder, which never touches
  // what it points to.
  bool folderLink =
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  BOOL deleted = folderLink ? ::RemoveDirectoryA(native.c_str()) : ::DeleteFileA(native.c_str());
  return deleted ? 0 : lastError();
}

int listFolder(const std::string& folder, const std::string& pattern,
               std::vector<FolderEntry>& entries) {
  std::string search = folder;
  if (!search.empty() && !isSeparator(search.back()))
    search += '\\';
  search += pattern;
  WIN32_FIND_DATAA found{};
  HANDLE finder = ::FindFirstFileA(search.c_str(), &found);
  if (finder == INVALID_HANDLE_VALUE) {
    int code = lastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_NO_MORE_FILES)
      return code;
    // Nothing matches, but only a folder that exists can say so.
    if (!isFolder(folder))
      return ERROR_PATH_NOT_FOUND;
    entries.clear();
    return 0;
  }
  std::vector<FolderEntry> listed;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..")
      listed.push_back({name, kindOfAttributes(found.dwFileAttributes, found.dwReserved0)});
  } while (::FindNextFileA(finder, &found));
  int code = lastError();
  ::FindClose(finder);
  if (code != ERROR_NO_MORE_FILES)
    return code;
  std::sort(listed.begin(), listed.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  entries = std::move(listed);
  return 0;
}

bool sameFileName(const std::string& a, const std::string& b) {
  return sameIgnoringCase(a, b);
}

int currentFolder(std::string& folder) {
  DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
  if (needed == 0)
    return lastError();
  std::string text(needed, '\0');
  DWORD length = ::GetCurrentDirectoryA(needed, text.data());
  if (length == 0 || length >= needed)
    return length == 0 ? lastError() : ERROR_INSUFFICIENT_BUFFER;
  text.resize(length);
  folder = std::move(text);
  return 0;
}

std::string systemErrorText(int code) {
  char* buffer = nullptr;
  DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  if (length == 0 || !buffer)
    return "Error " + std::to_string(code);
  std::string text(buffer, length);
  ::LocalFree(buffer);
  // The system's texts end in a line break, which the callers do not want.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

int lastSystemError() {
  return static_cast<int>(::GetLastError());
}

int fileStampOf(const std::string& path, FileStamp& stamp) {
  HANDLE file = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return lastError();
  BY_HANDLE_FILE_INFORMATION information{};
  int code = ::GetFileInformationByHandle(file, &information) ? 0 : lastError();
  ::CloseHandle(file);
  if (code == 0)
    stamp = stampOfInformation(information);
  return code;
}

int readWholeFile(const std::string& path, std::string& contents, std::size_t maxBytes,
                  FileStamp* stamp) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return lastError();
  // The size is known before anything is read; what has none (a pipe) is held
  // to the limit while it is read.
  LARGE_INTEGER size{};
  bool sized = ::GetFileSizeEx(file, &size) && size.QuadPart >= 0;
  if (sized && static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
    ::CloseHandle(file);
    return ERROR_FILE_TOO_LARGE;
  }
  std::string bytes;
  if (sized)
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[4096];
  int code = 0;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      code = lastError();
      break;
    }
    if (got == 0)
      break;
    if (got > maxBytes - bytes.size()) {
      code = ERROR_FILE_TOO_LARGE;  // it grew while being read
      break;
    }
    bytes.append(buffer, got);
  }
  FileStamp read = code == 0 && stamp ? stampOfHandle(file) : FileStamp{};
  ::CloseHandle(file);
  if (code == 0) {
    contents = std::move(bytes);
    if (stamp)
      *stamp = read;
  }
  return code;
}

namespace {

// Writes all of `contents` to the handle, in pieces a DWORD can count.
int writeAll(HANDLE file, const std::string& contents) {
  std::size_t written = 0;
  while (written < contents.size()) {
    std::size_t left = contents.size() - written;
    DWORD chunk = left > 1u << 20 ? 1u << 20 : static_cast<DWORD>(left);
    DWORD put = 0;
    if (!::WriteFile(file, contents.data() + written, chunk, &put, nullptr))
      return lastError();
    if (put == 0)
      return ERROR_WRITE_FAULT;
    written += put;
  }
  return 0;
}

int closeKeepingError(HANDLE file, int code) {
  if (!::CloseHandle(file) && code == 0)
    return lastError();
  return code;
}

// Other programs (an editor, a viewer, the console software) may keep a table
// open for reading or writing while the driver writes it.
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The final path of what a symbolic link in the last step leads to, or the
// path itself.
std::string linkTarget(const std::string& path) {
  if (entryKind(path) != EntryKind::link)
    return path;
  HANDLE opened = ::CreateFileA(path.c_str(), 0, kShareReadWrite | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE)
    return path;  // a link that leads nowhere is replaced itself
  char target[MAX_PATH * 4];
  DWORD length = ::GetFinalPathNameByHandleA(opened, target, sizeof target, FILE_NAME_NORMALIZED);
  ::CloseHandle(opened);
  if (length == 0 || length >= sizeof target)
    return path;
  return std::string(target, length);
}

// True when another program holds the file open without letting it be
// deleted, so that it cannot be replaced. (Wine's ReplaceFileA also leaves a
// stray file behind when it fails for that reason.)
bool heldWithoutDeleteSharing(const std::string& path) {
  HANDLE opened = ::CreateFileA(path.c_str(), DELETE, kShareReadWrite | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE)
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(opened);
  return false;
}

// The folder part of a path (up to its last separator, included) and the
// file name after it.
void splitFolder(const std::string& path, std::string& folder, std::string& fileName) {
  std::size_t separator = path.find_last_of("\\/");
  folder = separator == std::string::npos ? "" : path.substr(0, separator + 1);
  fileName = path.substr(folder.size());
}

// A process id that some process may still hold: a leftover of a process
// that runs (or of one whose number was taken again) is kept.
bool processMayRun(unsigned long id) {
  HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (!process)
    return ::GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return !ended;
}

// Removes the temporary files of `path` that its rewrites named after a
// process which has ended (killed between writing one and putting it in
// place): exactly the names of temporaryFileName(), plain files only. One
// still open elsewhere is not deleted, as Windows refuses that.
void removeLeftoverTemporaries(const std::string& path) {
  std::string folder, fileName;
  splitFolder(path, folder, fileName);
  if (fileName.empty())
    return;
  WIN32_FIND_DATAA found{};
  HANDLE finder = ::FindFirstFileA((path + ".tmp.*").c_str(), &found);
  if (finder == INVALID_HANDLE_VALUE)
    return;
  const unsigned long self = ::GetCurrentProcessId();
  do {
    std::optional<unsigned long> process = temporaryFileProcess(found.cFileName, fileName);
    bool plainFile = kindOfAttributes(found.dwFileAttributes, found.dwReserved0) == EntryKind::file;
    if (process && *process != self && plainFile && !processMayRun(*process))
      ::DeleteFileA((folder + found.cFileName).c_str());
  } while (::FindNextFileA(finder, &found));
  ::FindClose(finder);
}

// A new file beside `path` for the new contents, named after the process and
// a counter; a name left behind by an earlier process is skipped. It starts
// with `attributes`, the old file's, since not every ReplaceFileA carries
// them over.
HANDLE createTemporary(const std::string& path, DWORD attributes, std::string& temporary,
                       int& code) {
  static std::atomic<unsigned> counter{0};
  std::string folder, fileName;
  splitFolder(path, folder, fileName);
  const unsigned long self = ::GetCurrentProcessId();
  code = ERROR_FILE_EXISTS;
  for (int tries = 0; tries < options::kTemporaryNameTries; ++tries) {
    temporary = folder + temporaryFileName(fileName, self, ++counter);
    HANDLE file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                attributes, nullptr);
    if (file != INVALID_HANDLE_VALUE)
      return file;
    code = lastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
      break;
  }
  return INVALID_HANDLE_VALUE;
}

// What to do when ReplaceFileA could not put the new file in the old one's
// place.
enum class Replacing { done, failed, inPlace, keepTemporary };

Replacing moveIntoPlace(const std::string& path, const std::string& temporary, bool exists,
                        int& code) {
  constexpr DWORD kMove = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  // ReplaceFileA keeps the old file's attributes, security and creation time.
  if (exists && ::ReplaceFileA(path.c_str(), temporary.c_str(), nullptr,
                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    return Replacing::done;
  }
  code = exists ? lastError() : ERROR_FILE_NOT_FOUND;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:  // a new file, or the old one went meanwhile
      if (::MoveFileExA(temporary.c_str(), path.c_str(), kMove))
        return Replacing::done;
      code = lastError();
      return Replacing::failed;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      // Another program holds the file open without letting it be deleted
      // (or renamed). Its sharing may still allow a plain truncate and
      // write, as every table write was before; a table the console
      // software keeps open must still be written, even though a failure
      // part way would then not keep the old file.
      return Replacing::inPlace;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
      // The old file is already out of the way under another name; the new
      // one must now take its place, or stay where it is as the only whole
      // copy of the table on the disk.
      if (::MoveFileExA(temporary.c_str(), path.c_str(), kMove))
        return Replacing::done;
      code = lastError();
      return Replacing::keepTemporary;
    default:
      return Replacing::failed;
  }
}

}  // namespace

int writeWholeFile(const std::string& path, const std::string& contents) {
  // Opened and then cut to nothing rather than created anew, which would
  // fail on a hidden file and drop the file's attributes.
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, kShareReadWrite, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return lastError();
  if (!::SetEndOfFile(file))
    return closeKeepingError(file, lastError());
  return closeKeepingError(file, writeAll(file, contents));
}

int replaceFile(const std::string& path, const std::string& contents, FileStamp* stamp) {
  std::string target = linkTarget(path);
  WIN32_FILE_ATTRIBUTE_DATA old{};
  bool exists = ::GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &old) != 0;
  DWORD attributes = exists ? old.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
  bool oldHasContent = exists && (old.nFileSizeHigh != 0 || old.nFileSizeLow != 0);
  // Neither may be replaced, as neither may be opened for writing.
  if (exists && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
    return ERROR_ACCESS_DENIED;
  if (exists && heldWithoutDeleteSharing(target)) {
    int code = writeWholeFile(target, contents);
    if (code == 0 && stamp)
      fileStampOf(target, *stamp);
    return code;
  }
  removeLeftoverTemporaries(target);
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  DWORD startAttributes =
      exists && (attributes & kKept) ? attributes & kKept : FILE_ATTRIBUTE_NORMAL;
  std::string temporary;
  int code = 0;
  HANDLE file = createTemporary(target, startAttributes, temporary, code);
  if (file == INVALID_HANDLE_VALUE)
    return code;
  code = writeAll(file, contents);
  // On the disk before it takes the old file's place, so that a crash leaves
  // either file whole; a file that was empty, or is emptied on purpose, has
  // no bytes to lose.
  if (code == 0 && oldHasContent && !contents.empty() && !::FlushFileBuffers(file))
    code = lastError();
  code = closeKeepingError(file, code);
  Replacing outcome =
      code == 0 ? moveIntoPlace(target, temporary, exists, code) : Replacing::failed;
  if (outcome == Replacing::inPlace)
    code = writeWholeFile(target, contents);
  if (outcome != Replacing::done && outcome != Replacing::keepTemporary)
    ::DeleteFileA(temporary.c_str());
  if (outcome == Replacing::inPlace && code == 0)
    outcome = Replacing::done;
  // Taken from the file in its place: the replacement may not keep the
  // temporary file's identity, and the time is set as its handle closes.
  if (outcome == Replacing::done && stamp && fileStampOf(target, *stamp) != 0)
    *stamp = FileStamp{};
  return outcome == Replacing::done ? 0 : code;
}

namespace {

// Opens the existing file at `path` for writing, refused as replaceFile()
// refuses it, and only while its stamp is still `expected`.
int openStampedFile(const std::string& path, const FileStamp& expected, HANDLE& file) {
  file = ::CreateFileA(path.c_str(), GENERIC_WRITE, kShareReadWrite, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return lastError();
  BY_HANDLE_FILE_INFORMATION information{};
  int code = 0;
  if (!::GetFileInformationByHandle(file, &information))
    code = lastError();
  // Refused as on Windows also where the file system would let it be written
  // (Wine run by root).
  else if (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
    code = ERROR_ACCESS_DENIED;
  else if (stampOfInformation(information) != expected)
    code = kFileChanged;
  if (code != 0) {
    ::CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
  return code;
}

// Sets the file's last-write time itself, so that the stamp taken now is the
// one the file keeps: a file system may otherwise set it again as the handle
// closes, and the next write would take the file for changed.
FileStamp stampAfterWrite(HANDLE file) {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  ::SetFileTime(file, nullptr, nullptr, &now);
  return stampOfHandle(file);
}

bool cutTo(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

}  // namespace

int appendToFile(const std::string& path, const std::string& contents, FileStamp& stamp) {
  HANDLE file = INVALID_HANDLE_VALUE;
  if (int code = openStampedFile(path, stamp, file))
    return code;
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(stamp.size);
  if (!::SetFilePointerEx(file, end, nullptr, FILE_BEGIN))
    return closeKeepingError(file, lastError());
  int code = writeAll(file, contents);
  // A write cut short (a full disk) is taken back, so the file keeps its old
  // bytes and nothing of a half row. Should that fail too, the stamp is of
  // no file, and the next write rewrites the file whole.
  if (code != 0 && !cutTo(file, stamp.size)) {
    stamp = FileStamp{};
    return closeKeepingError(file, code);
  }
  stamp = stampAfterWrite(file);
  return closeKeepingError(file, code);
}

int cutFileTo(const std::string& path, std::uint64_t size, FileStamp& stamp) {
  HANDLE file = INVALID_HANDLE_VALUE;
  if (int code = openStampedFile(path, stamp, file))
    return code;
  if (size > stamp.size)
    return closeKeepingError(file, ERROR_INVALID_PARAMETER);
  int code = cutTo(file, size) ? 0 : lastError();
  stamp = stampAfterWrite(file);
  return closeKeepingError(file, code);
}

bool isOutOfSpaceError(int code) {
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

struct LogFile {
  HANDLE file;
};

int logFileOpen(const std::string& path, bool empty, LogFile*& log) {
  log = nullptr;
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, kShareReadWrite, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return lastError();
  if (empty && !::SetEndOfFile(file)) {
    int code = lastError();
    ::CloseHandle(file);
    return code;
  }
  log = new (std::nothrow) LogFile{file};
  if (!log) {
    ::CloseHandle(file);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

int logFileAppend(LogFile* log, const std::string& record) {
  if (!log)
    return ERROR_INVALID_HANDLE;
  std::string text;
  text.reserve(record.size() + 8);
  for (char c : record) {
    if (c == '\n')
      text += '\r';
    text += c;
  }
  LARGE_INTEGER end{};
  LARGE_INTEGER none{};
  if (!::SetFilePointerEx(log->file, none, &end, FILE_END))
    return lastError();
  int code = writeAll(log->file, text);
  // Cut short (a full disk): the part that went out is taken back, so the
  // next record does not run on from half a line.
  if (code != 0)
    cutTo(log->file, static_cast<std::uint64_t>(end.QuadPart));
  return code;
}

void logFileClose(LogFile* log) {
  if (!log)
    return;
  ::CloseHandle(log->file);
  delete log;
}

bool isNotFoundError(int code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

}  // namespace pv::platform
