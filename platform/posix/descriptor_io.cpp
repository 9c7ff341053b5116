#include "platform/posix/descriptor_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/options.h"
#include "platform/temporary_names.h"

namespace pv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Repeats `step` (one send or receive of what is still to go, from offset
// `done`) until `length` bytes are through, waiting for `ready` whenever the
// socket would block. A step that moves nothing (a closed peer) ends it with
// ECONNRESET.
template <typename Step>
int moveAll(int descriptor, short ready, std::size_t length, const WaitLimit& limit, Step step) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = step(done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (int error = waitReady(descriptor, ready, limit))
        return error;
    } else {
      return n < 0 ? errno : ECONNRESET;
    }
  }
  return 0;
}

// A process id that some process may still hold: a leftover of a process
// that runs (or of one whose number was taken again) is kept.
bool processMayRun(unsigned long process) {
  if (process == 0 || process > 0x7FFFFFFFul)
    return true;
  return ::kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH;
}

}  // namespace

FileStamp stampOfStatus(const struct stat& status) {
  FileStamp stamp;
  stamp.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  stamp.modified = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
  stamp.volume = static_cast<std::uint64_t>(status.st_dev);
  stamp.file = static_cast<std::uint64_t>(status.st_ino);
  return stamp;
}

int closeKeepingError(int descriptor, int error) {
  int closeResult = ::close(descriptor);
  if (error == 0 && closeResult != 0)
    return errno;
  return error;
}

int writeAll(int descriptor, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(descriptor, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int clearNonBlocking(int descriptor) {
  int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return errno;
  return 0;
}

int readNativeFile(const std::string& nativePath, std::string& contents, std::size_t maxBytes,
                   FileKinds kinds, FileStamp* stamp) {
  // Opening a pipe would wait for a writer, before its kind is known.
  int descriptor = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
    return errno;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0)
    return closeKeepingError(descriptor, errno);
  if (kinds == FileKinds::regularOnly && !S_ISREG(status.st_mode))
    return closeKeepingError(descriptor, EINVAL);
  if (int error = S_ISREG(status.st_mode) ? 0 : clearNonBlocking(descriptor))
    return closeKeepingError(descriptor, error);
  // The size is known before anything is read; a pipe or a device reports 0
  // and is held to the limit while it is read.
  std::uint64_t size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  if (size > maxBytes)
    return closeKeepingError(descriptor, EFBIG);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return closeKeepingError(descriptor, errno);
    if (got == 0)
      break;
    if (static_cast<std::size_t>(got) > maxBytes - bytes.size())
      return closeKeepingError(descriptor, EFBIG);  // it grew while being read
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  if (stamp && ::fstat(descriptor, &status) != 0)
    return closeKeepingError(descriptor, errno);
  int error = closeKeepingError(descriptor, 0);
  if (error == 0 && stamp)
    *stamp = stampOfStatus(status);
  if (error == 0)
    contents = std::move(bytes);
  return error;
}

void removeLeftoverTemporaries(const std::string& nativePath) {
  if (nativePath.empty() || nativePath.back() == '/')
    return;
  std::size_t slash = nativePath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : nativePath.substr(0, slash + 1);
  std::string fileName = slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
  DIR* directory = ::opendir(folder.c_str());
  if (!directory)
    return;
  const unsigned long self = static_cast<unsigned long>(::getpid());
  while (dirent* entry = ::readdir(directory)) {
    std::optional<unsigned long> process = temporaryFileProcess(entry->d_name, fileName);
    if (!process || *process == self || processMayRun(*process))
      continue;
    std::string path = folder + entry->d_name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
      ::unlink(path.c_str());
  }
  ::closedir(directory);
}

int replaceNativeFile(const std::string& nativePath, const std::string& contents,
                      FileStamp* stamp) {
  if (nativePath.empty())
    return ENOENT;  // no root folder: never a temporary file in the working folder
  removeLeftoverTemporaries(nativePath);
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = nativePath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : nativePath.substr(0, slash + 1);
  const std::string fileName = nativePath.substr(folder.size());
  const auto self = static_cast<unsigned long>(::getpid());
  std::string temporary;
  int descriptor = -1;
  // A name left behind by an earlier process of the same number is skipped.
  for (int tries = 0; descriptor < 0 && tries < options::kTemporaryNameTries; ++tries) {
    temporary = folder + temporaryFileName(fileName, self, ++counter);
    descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno != EEXIST)
      return errno;
  }
  if (descriptor < 0)
    return EEXIST;
  struct stat old {};
  bool oldHasContent = false;
  if (::stat(nativePath.c_str(), &old) == 0) {
    oldHasContent = old.st_size > 0;
    // Only root may give a file away; for anyone else the new file stays
    // theirs, which does not stop them from writing it again.
    int ownerKept = ::fchown(descriptor, old.st_uid, old.st_gid);
    (void)ownerKept;
    (void)::fchmod(descriptor, old.st_mode & 07777);
  }
  int error = writeAll(descriptor, contents);
  // The flush is what keeps old bytes from being lost to a crash. A file
  // that was empty or missing has none to lose, and a file emptied on
  // purpose loses nothing when a crash empties it: a patch download empties
  // and then refills its seven tables at every start, and a flush forces out
  // everything the file system has pending, not only this file.
  if (error == 0 && oldHasContent && !contents.empty() && ::fsync(descriptor) != 0)
    error = errno;
  struct stat written {};
  if (error == 0 && ::fstat(descriptor, &written) != 0)
    error = errno;
  error = closeKeepingError(descriptor, error);
  if (error == 0 && ::rename(temporary.c_str(), nativePath.c_str()) != 0)
    error = errno;
  if (error != 0)
    ::unlink(temporary.c_str());
  else if (stamp)
    *stamp = stampOfStatus(written);  // a rename keeps the file, its size and its time
  return error;
}

WaitLimit WaitLimit::until(Clock::time_point deadline) {
  WaitLimit limit;
  limit.deadline_ = deadline;
  limit.hasDeadline_ = true;
  return limit;
}

WaitLimit WaitLimit::eachWait(int timeoutMs) {
  WaitLimit limit;
  limit.allowanceMs_ = timeoutMs;
  return limit;
}

int WaitLimit::nextWaitMs() const {
  if (!hasDeadline_)
    return allowanceMs_;
  // Rounded up, so that a wait never ends before the deadline: a caller
  // tells a time-out by the clock having reached it.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int waitReady(int descriptor, short events, const WaitLimit& limit) {
  for (;;) {
    pollfd p{descriptor, events, 0};
    int n = ::poll(&p, 1, limit.nextWaitMs());
    if (n > 0)
      return 0;
    if (n == 0)
      return ETIMEDOUT;
    if (errno != EINTR)
      return errno;
  }
}

int connectWithin(int descriptor, const sockaddr* address, socklen_t length,
                  const WaitLimit& limit) {
  if (::connect(descriptor, address, length) == 0)
    return 0;
  if (errno != EINPROGRESS)
    return errno;
  int error = waitReady(descriptor, POLLOUT, limit);
  socklen_t size = sizeof error;
  if (error == 0 && ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
    error = errno;
  return error;
}

int sendAll(int descriptor, const void* data, std::size_t length, const WaitLimit& limit) {
  const char* bytes = static_cast<const char*>(data);
  return moveAll(descriptor, POLLOUT, length, limit, [&](std::size_t done) {
    return ::send(descriptor, bytes + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
}

int receiveAll(int descriptor, void* data, std::size_t length, const WaitLimit& limit) {
  char* bytes = static_cast<char*>(data);
  return moveAll(descriptor, POLLIN, length, limit, [&](std::size_t done) {
    return ::recv(descriptor, bytes + done, length - done, MSG_DONTWAIT);
  });
}

}  // namespace pv::platform
