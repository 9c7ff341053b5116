#include "platform/posix/descriptor_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace pv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Repeats `step` (one send or receive of what is still to go, from offset
// `done`) until `length` bytes are through, waiting for `ready` whenever the
// socket would block. A step that moves nothing (a closed peer) ends it.
template <typename Step>
bool moveAll(int descriptor, short ready, std::size_t length, const WaitLimit& limit, Step step) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = step(done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitReady(descriptor, ready, limit))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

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

int readNativeFile(const std::string& nativePath, std::string& contents, std::size_t maxBytes,
                   FileKinds kinds) {
  int descriptor = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return errno;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0)
    return closeKeepingError(descriptor, errno);
  if (kinds == FileKinds::regularOnly && !S_ISREG(status.st_mode))
    return closeKeepingError(descriptor, EINVAL);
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
  int error = closeKeepingError(descriptor, 0);
  if (error == 0)
    contents = std::move(bytes);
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
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool waitReady(int descriptor, short events, const WaitLimit& limit) {
  for (;;) {
    pollfd p{descriptor, events, 0};
    int n = ::poll(&p, 1, limit.nextWaitMs());
    if (n > 0)
      return true;
    if (n == 0 || errno != EINTR)
      return false;
  }
}

bool sendAll(int descriptor, const void* data, std::size_t length, const WaitLimit& limit) {
  const char* bytes = static_cast<const char*>(data);
  return moveAll(descriptor, POLLOUT, length, limit, [&](std::size_t done) {
    return ::send(descriptor, bytes + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
}

bool receiveAll(int descriptor, void* data, std::size_t length, const WaitLimit& limit) {
  char* bytes = static_cast<char*>(data);
  return moveAll(descriptor, POLLIN, length, limit, [&](std::size_t done) {
    return ::recv(descriptor, bytes + done, length - done, MSG_DONTWAIT);
  });
}

}  // namespace pv::platform
