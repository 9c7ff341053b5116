// Top-level windows on POSIX: the window whose class name and title are both N
// is a Unix-domain stream socket at $PVHALCYN_ROOT/windows/N. A copy-data
// message is one connection carrying one frame: dwData and cbData as unsigned
// 32-bit little-endian numbers, then the cbData data bytes. The window answers
// with a 4-byte little-endian result and closes.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "platform/byte_order.h"
#include "platform/host_paths.h"
#include "platform/options.h"
#include "platform/posix/descriptor_io.h"
#include "platform/unanswered_windows.h"
#include "platform/window_message.h"

namespace pv::platform {

struct Window {
  std::string path;
  WindowIdentity identity;  // the socket file's
};

struct WindowEndpoint {
  std::string path;
  int listener = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSendTimeoutMs = options::kCopyDataSendMs;
constexpr int kFrameTimeoutMs = options::kCopyDataFrameMs;
constexpr std::uint32_t kLargestData = options::kMaxCopyDataBytes;

// Window names become one file name under the windows folder.
bool usableName(const char* name) {
  if (!name || !*name)
    return false;
  std::string text = name;
  return text != "." && text != ".." && text.find('/') == std::string::npos;
}

// Empty when there is no usable root folder.
std::string windowFolder() {
  return pathInRoot("windows");
}

bool makeAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connected, non-blocking socket to the window at `path`, or -1.
int connectTo(const std::string& path, Clock::time_point deadline) {
  sockaddr_un address;
  if (!makeAddress(path, address))
    return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return fd;
  if (errno == EINPROGRESS && waitReady(fd, POLLOUT, WaitLimit::until(deadline)) == 0) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
      return fd;
  }
  ::close(fd);
  return -1;
}

// A window is its socket file: its device and inode, and the time it was
// made, since a new file may take the inode number of one removed.
WindowIdentity identityOf(const struct stat& status) {
  constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ull;
  return {static_cast<std::uint64_t>(status.st_dev) * kSpread ^
              static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_ctim.tv_sec) * 1000000000ull +
              static_cast<std::uint64_t>(status.st_ctim.tv_nsec)};
}

bool isLiveWindow(const std::string& path) {
  int fd = connectTo(path, Clock::now() + std::chrono::milliseconds(kSendTimeoutMs));
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

// Reads one frame from an accepted connection and answers it.
bool receiveFrame(int fd, CopyDataMessage& message, std::uint32_t answer,
                  Clock::time_point deadline) {
  const WaitLimit limit = WaitLimit::until(deadline);
  unsigned char header[8];
  if (receiveAll(fd, header, sizeof header, limit) != 0)
    return false;
  std::uint32_t size = readLe32(header + 4);
  if (size > kLargestData)
    return false;
  std::vector<unsigned char> data(size);
  if (size > 0 && receiveAll(fd, data.data(), size, limit) != 0)
    return false;
  message.dwData = readLe32(header);
  message.data = std::move(data);
  unsigned char reply[4];
  writeLe32(reply, answer);
  (void)sendAll(fd, reply, sizeof reply, limit);  // the message has arrived either way
  return true;
}

}  // namespace

Window* windowFind(const char* className, const char* title) try {
  const char* name = className ? className : title;
  if (className && title && std::strcmp(className, title) != 0)
    return nullptr;
  std::string folder = windowFolder();
  if (!usableName(name) || folder.empty())
    return nullptr;
  std::string path = folder + "/" + name;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !isLiveWindow(path))
    return nullptr;
  return new (std::nothrow) Window{path, identityOf(status)};
} catch (...) {
  return nullptr;
}

bool windowSendCopyData(Window* window, std::uint32_t dwData, const void* data,
                        std::uint32_t cbData, std::uint32_t* result) try {
  if (!window || (cbData > 0 && !data) || windowPausedAfterTimeOut(window->identity))
    return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  int fd = connectTo(window->path, deadline);
  if (fd < 0) {
    if (Clock::now() >= deadline)
      noteWindowTimedOut(window->identity);
    return false;
  }
  unsigned char header[8];
  writeLe32(header, dwData);
  writeLe32(header + 4, cbData);
  unsigned char reply[4];
  const WaitLimit limit = WaitLimit::until(deadline);
  bool answered = sendAll(fd, header, sizeof header, limit) == 0 &&
                  (cbData == 0 || sendAll(fd, data, cbData, limit) == 0) &&
                  receiveAll(fd, reply, sizeof reply, limit) == 0;
  ::close(fd);
  if (answered)
    noteWindowAnswered(window->identity);
  else if (Clock::now() >= deadline)
    noteWindowTimedOut(window->identity);
  if (answered && result)
    *result = readLe32(reply);
  return answered;
} catch (...) {
  return false;
}

void windowRelease(Window* window) {
  delete window;
}

WindowEndpoint* windowEndpointCreate(const char* name) try {
  std::string folder = windowFolder();
  if (!usableName(name) || folder.empty())
    return nullptr;
  ::mkdir(folder.c_str(), 0777);
  std::string path = folder + "/" + name;
  sockaddr_un address;
  if (!makeAddress(path, address))
    return nullptr;

  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    // A socket nobody listens on is left over from a program that ended.
    if (!S_ISSOCK(existing.st_mode) || isLiveWindow(path))
      return nullptr;
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return nullptr;
  struct stat bound {};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 || ::lstat(path.c_str(), &bound) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto* endpoint = new (std::nothrow) WindowEndpoint{path, fd, bound.st_dev, bound.st_ino};
  if (!endpoint) {
    ::close(fd);
    ::unlink(path.c_str());
  }
  return endpoint;
} catch (...) {
  return nullptr;
}

bool windowEndpointReceive(WindowEndpoint* endpoint, CopyDataMessage& message, std::uint32_t answer,
                           int timeoutMs) try {
  if (!endpoint)
    return false;
  const bool limited = timeoutMs >= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  const WaitLimit limit = limited ? WaitLimit::until(deadline) : WaitLimit::eachWait(-1);
  for (;;) {
    if (waitReady(endpoint->listener, POLLIN, limit) != 0)
      return false;
    int connection = ::accept4(endpoint->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
        continue;
      return false;
    }
    // A connection that brings no whole frame (a window search, a stuck
    // sender) is dropped, and the next one is waited for. The caller's limit
    // is for the wait above: a sender that connected at its end still has
    // its message written.
    auto frameDeadline = Clock::now() + std::chrono::milliseconds(kFrameTimeoutMs);
    bool received = receiveFrame(connection, message, answer, frameDeadline);
    ::close(connection);
    if (received)
      return true;
    if (limited && limit.nextWaitMs() == 0)
      return false;
  }
} catch (...) {
  return false;
}

void windowEndpointClose(WindowEndpoint* endpoint) {
  if (!endpoint)
    return;
  ::close(endpoint->listener);
  // Removes the socket file only while it is still this endpoint's own.
  struct stat current {};
  if (::lstat(endpoint->path.c_str(), &current) == 0 && current.st_dev == endpoint->device &&
      current.st_ino == endpoint->inode) {
    ::unlink(endpoint->path.c_str());
  }
  delete endpoint;
}

}  // namespace pv::platform
