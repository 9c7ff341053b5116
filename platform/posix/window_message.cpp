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

// A connected, non-blocking socket to the window at `path` in `fd`.
int connectTo(const std::string& path, Clock::time_point deadline, int& fd) {
  fd = -1;
  sockaddr_un address;
  if (!makeAddress(path, address))
    return ENAMETOOLONG;
  int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0)
    return errno;
  int error = connectWithin(socket, reinterpret_cast<sockaddr*>(&address), sizeof address,
                            WaitLimit::until(deadline));
  if (error != 0) {
    ::close(socket);
    return error;
  }
  fd = socket;
  return 0;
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
  int fd = -1;
  if (connectTo(path, Clock::now() + std::chrono::milliseconds(kSendTimeoutMs), fd) != 0)
    return false;
  ::close(fd);
  return true;
}

// Reads one frame from an accepted connection and answers it.
int receiveFrame(int fd, CopyDataMessage& message, std::uint32_t answer,
                 Clock::time_point deadline) {
  const WaitLimit limit = WaitLimit::until(deadline);
  unsigned char header[8];
  if (int error = receiveAll(fd, header, sizeof header, limit); error != 0)
    return error;
  std::uint32_t size = readLe32(header + 4);
  if (size > kLargestData)
    return EMSGSIZE;
  std::vector<unsigned char> data(size);
  if (int error = size > 0 ? receiveAll(fd, data.data(), size, limit) : 0; error != 0)
    return error;
  message.dwData = readLe32(header);
  message.data = std::move(data);
  unsigned char reply[4];
  writeLe32(reply, answer);
  (void)sendAll(fd, reply, sizeof reply, limit);  // the message has arrived either way
  return 0;
}

}  // namespace

int windowFind(const char* className, const char* title, Window*& window) try {
  window = nullptr;
  const char* name = className ? className : title;
  if (className && title && std::strcmp(className, title) != 0)
    return 0;
  std::string folder = windowFolder();
  if (!usableName(name) || folder.empty())
    return 0;
  std::string path = folder + "/" + name;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !isLiveWindow(path))
    return 0;
  window = new Window{path, identityOf(status)};
  return 0;
} catch (...) {
  return ENOMEM;
}

int windowSendCopyData(Window* window, std::uint32_t dwData, const void* data, std::uint32_t cbData,
                       std::uint32_t* result) try {
  if (!window || (cbData > 0 && !data))
    return EINVAL;
  if (windowPausedAfterTimeOut(window->identity))
    return ETIMEDOUT;
  auto deadline = Clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  int fd = -1;
  int error = connectTo(window->path, deadline, fd);
  unsigned char reply[4];
  if (error == 0) {
    unsigned char header[8];
    writeLe32(header, dwData);
    writeLe32(header + 4, cbData);
    const WaitLimit limit = WaitLimit::until(deadline);
    error = sendAll(fd, header, sizeof header, limit);
    if (error == 0 && cbData > 0)
      error = sendAll(fd, data, cbData, limit);
    if (error == 0)
      error = receiveAll(fd, reply, sizeof reply, limit);
    ::close(fd);
  }
  if (error == 0)
    noteWindowAnswered(window->identity);
  else if (error == ETIMEDOUT)
    noteWindowTimedOut(window->identity);
  if (error == 0 && result)
    *result = readLe32(reply);
  return error;
} catch (...) {
  return ENOMEM;
}

void windowRelease(Window* window) {
  delete window;
}

int windowEndpointCreate(const char* name, WindowEndpoint*& endpoint) try {
  endpoint = nullptr;
  if (!usableName(name))
    return EINVAL;
  std::string folder = windowFolder();
  if (folder.empty())
    return ENOENT;  // no usable root folder, as a path under it would say
  ::mkdir(folder.c_str(), 0777);
  std::string path = folder + "/" + name;
  sockaddr_un address;
  if (!makeAddress(path, address))
    return ENAMETOOLONG;

  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    // A socket nobody listens on is left over from a program that ended.
    if (!S_ISSOCK(existing.st_mode) || isLiveWindow(path))
      return EADDRINUSE;
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return errno;
  struct stat bound {};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 || ::lstat(path.c_str(), &bound) != 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  endpoint = new (std::nothrow) WindowEndpoint{path, fd, bound.st_dev, bound.st_ino};
  if (!endpoint) {
    ::close(fd);
    ::unlink(path.c_str());
    return ENOMEM;
  }
  return 0;
} catch (...) {
  return ENOMEM;
}

int windowEndpointReceive(WindowEndpoint* endpoint, CopyDataMessage& message, std::uint32_t answer,
                          int timeoutMs) try {
  if (!endpoint)
    return EINVAL;
  const bool limited = timeoutMs >= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  const WaitLimit limit = limited ? WaitLimit::until(deadline) : WaitLimit::eachWait(-1);
  for (;;) {
    if (int error = waitReady(endpoint->listener, POLLIN, limit); error != 0)
      return error;
    int connection = ::accept4(endpoint->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
        continue;
      return errno;
    }
    // A connection that brings no whole frame (a window search, a stuck
    // sender) is dropped, and the next one is waited for. The caller's limit
    // is for the wait above: a sender that connected at its end still has
    // its message written.
    auto frameDeadline = Clock::now() + std::chrono::milliseconds(kFrameTimeoutMs);
    int received = receiveFrame(connection, message, answer, frameDeadline);
    ::close(connection);
    if (received == 0)
      return 0;
    if (limited && limit.nextWaitMs() == 0)
      return ETIMEDOUT;
  }
} catch (...) {
  return ENOMEM;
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
