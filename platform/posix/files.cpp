#include "platform/files.h"
#include "platform/posix/descriptor_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/host_paths.h"
#include "platform/text_case.h"

namespace pv::platform {
namespace {

// lstat() on "link/" follows the link, so the last step is named without
// its trailing separators (the root "/" stays as it is).
std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

EntryKind kindOfMode(mode_t mode) {
  if (S_ISLNK(mode))
    return EntryKind::link;
  if (S_ISDIR(mode))
    return EntryKind::folder;
  if (S_ISREG(mode))
    return EntryKind::file;
  return EntryKind::other;
}

bool nameMatches(const std::string& pattern, const std::string& name) {
  if (wildcardMatches(pattern, name))
    return true;
  // Windows lets "x.*" match a name without any extension.
  bool endsInAnyExtension =
      pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0;
  return endsInAnyExtension && name.find('.') == std::string::npos &&
         wildcardMatches(pattern.substr(0, pattern.size() - 2), name);
}

}  // namespace

EntryKind entryKind(const std::string& path) {
  struct stat status {};
  if (::lstat(withoutTrailingSeparators(nativePath(path)).c_str(), &status) != 0) {
    return EntryKind::missing;
  }
  return kindOfMode(status.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat status {};
  return ::stat(nativePath(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isLink(const std::string& path) {
  return entryKind(path) == EntryKind::link;
}

int createFolder(const std::string& path) {
  return ::mkdir(nativePath(path).c_str(), 0777) == 0 ? 0 : errno;
}

int removeFolder(const std::string& path) {
  return ::rmdir(nativePath(path).c_str()) == 0 ? 0 : errno;
}

int deleteFile(const std::string& path) {
  std::string native = withoutTrailingSeparators(nativePath(path));
  struct stat status {};
  if (::lstat(native.c_str(), &status) != 0)
    return errno;
  bool readOnly = S_ISREG(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (readOnly)
    return EACCES;
  if (S_ISDIR(status.st_mode))
    return EISDIR;
  return ::unlink(native.c_str()) == 0 ? 0 : errno;
}

int listFolder(const std::string& folder, const std::string& pattern,
               std::vector<FolderEntry>& entries) {
  std::string native = nativePath(folder);
  DIR* directory = ::opendir(native.c_str());
  if (!directory)
    return errno;
  if (!native.empty() && native.back() != '/')
    native += '/';
  std::vector<FolderEntry> found;
  errno = 0;
  while (dirent* entry = ::readdir(directory)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || !nameMatches(pattern, name))
      continue;
    struct stat status {};
    EntryKind kind = ::lstat((native + name).c_str(), &status) == 0 ? kindOfMode(status.st_mode)
                                                                    : EntryKind::missing;
    // An entry removed while the folder is read is no longer there to report.
    if (kind != EntryKind::missing)
      found.push_back({name, kind});
    errno = 0;
  }
  int readError = errno;
  ::closedir(directory);
  if (readError != 0)
    return readError;
  std::sort(found.begin(), found.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  entries = std::move(found);
  return 0;
}

bool sameFileName(const std::string& a, const std::string& b) {
  return a == b;
}

int currentFolder(std::string& folder) {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE)
      return errno;
    buffer.resize(buffer.size() * 2);
  }
  folder = buffer.data();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  return 0;
}

std::string systemErrorText(int code) {
  return std::strerror(code);
}

int lastSystemError() {
  return errno;
}

int fileStampOf(const std::string& path, FileStamp& stamp) {
  struct stat status {};
  if (::stat(nativePath(path).c_str(), &status) != 0)
    return errno;
  stamp = stampOfStatus(status);
  return 0;
}

// Pipes and devices are read too, held to the limit while they are read.
int readWholeFile(const std::string& path, std::string& contents, std::size_t maxBytes,
                  FileStamp* stamp) {
  return readNativeFile(nativePath(path), contents, maxBytes, FileKinds::any, stamp);
}

struct LogFile {
  int descriptor;
};

int logFileOpen(const std::string& path, bool empty, LogFile*& log) {
  log = nullptr;
  int descriptor =
      ::open(nativePath(path).c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (descriptor < 0)
    return errno;
  struct stat status {};
  int error = ::fstat(descriptor, &status) != 0 ? errno : 0;
  if (error == 0 && !S_ISREG(status.st_mode))
    error = EINVAL;
  if (error == 0)
    error = clearNonBlocking(descriptor);
  if (error == 0 && empty && ::ftruncate(descriptor, 0) != 0)
    error = errno;
  if (error == 0) {
    log = new (std::nothrow) LogFile{descriptor};
    error = log ? 0 : ENOMEM;
  }
  if (error != 0)
    ::close(descriptor);
  return error;
}

int logFileAppend(LogFile* log, const std::string& record) {
  if (!log)
    return EBADF;
  std::size_t done = 0;
  int error = 0;
  while (done < record.size()) {
    ssize_t n = ::write(log->descriptor, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error != 0 && done > 0) {
    // Cut short (a full disk): the part that went out is taken back, so the
    // next record does not run on from half a line.
    struct stat status {};
    if (::fstat(log->descriptor, &status) == 0 && status.st_size >= static_cast<off_t>(done)) {
      int cutBack = ::ftruncate(log->descriptor, status.st_size - static_cast<off_t>(done));
      (void)cutBack;
    }
  }
  return error;
}

void logFileClose(LogFile* log) {
  if (!log)
    return;
  ::close(log->descriptor);
  delete log;
}

int writeWholeFile(const std::string& path, const std::string& contents) {
  int descriptor = ::open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0)
    return errno;
  return closeKeepingError(descriptor, writeAll(descriptor, contents));
}

namespace {

// A file nobody may write counts as read-only, as on Windows, also for root,
// who could write it anyway; otherwise writing is allowed as opening the file
// for writing would allow it.
int writingRefused(const std::string& native, const struct stat& status) {
  if (S_ISDIR(status.st_mode))
    return EISDIR;
  if (S_ISREG(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return EACCES;
  return ::access(native.c_str(), W_OK) == 0 ? 0 : errno;
}

}  // namespace

int replaceFile(const std::string& path, const std::string& contents, FileStamp* stamp) {
  std::string native = nativePath(path);
  struct stat status {};
  if (::lstat(native.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    // The rename would put the new file in the link's place; the link's target
    // is what writing through the link has always changed. A link that leads
    // nowhere is replaced by the file itself.
    if (char* target = ::realpath(native.c_str(), nullptr)) {
      native = target;
      std::free(target);
    }
  }
  if (::stat(native.c_str(), &status) == 0) {
    if (int refused = writingRefused(native, status))
      return refused;
  }
  return replaceNativeFile(native, contents, stamp);
}

namespace {

// Opens the existing regular file at `native` for writing, refused as
// replaceFile() refuses it, and only while its stamp is still `expected`.
// Non-blocking, so that a pipe put in the file's place cannot hold the host.
int openStampedFile(const std::string& native, const FileStamp& expected, int& descriptor) {
  descriptor = ::open(native.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
    return errno;
  struct stat status {};
  int error = 0;
  if (::fstat(descriptor, &status) != 0)
    error = errno;
  else if (!S_ISREG(status.st_mode))
    error = EINVAL;
  else if (int refused = writingRefused(native, status))
    error = refused;
  else if (stampOfStatus(status) != expected)
    error = kFileChanged;
  if (error != 0) {
    ::close(descriptor);
    descriptor = -1;
  }
  return error;
}

// The stamp of the open file, or that of no file.
FileStamp stampOfDescriptor(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 ? stampOfStatus(status) : FileStamp{};
}

}  // namespace

int appendToFile(const std::string& path, const std::string& contents, FileStamp& stamp) {
  int descriptor = -1;
  if (int error = openStampedFile(nativePath(path), stamp, descriptor))
    return error;
  const auto oldEnd = static_cast<off_t>(stamp.size);
  int error = writeAll(descriptor, contents);
  if (error != 0) {
    // A write cut short (a full disk) is taken back, so the file keeps its
    // old bytes and nothing of a half row. Should that fail too, the stamp
    // is of no file, and the next write rewrites the file whole.
    if (::ftruncate(descriptor, oldEnd) != 0) {
      stamp = FileStamp{};
      return closeKeepingError(descriptor, error);
    }
  }
  stamp = stampOfDescriptor(descriptor);
  return closeKeepingError(descriptor, error);
}

int cutFileTo(const std::string& path, std::uint64_t size, FileStamp& stamp) {
  int descriptor = -1;
  if (int error = openStampedFile(nativePath(path), stamp, descriptor))
    return error;
  if (size > stamp.size)
    return closeKeepingError(descriptor, EINVAL);
  int error = ::ftruncate(descriptor, static_cast<off_t>(size)) == 0 ? 0 : errno;
  stamp = stampOfDescriptor(descriptor);
  return closeKeepingError(descriptor, error);
}

bool isOutOfSpaceError(int code) {
  return code == ENOSPC || code == EDQUOT;
}

bool isNotFoundError(int code) {
  return code == ENOENT;
}

}  // namespace pv::platform
