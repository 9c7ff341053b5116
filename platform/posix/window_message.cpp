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

#include "platform/host_paths.h"
#include "platform/window_message.h"

namespace pv::platform {

struct Window {
  std::string path;
};

struct WindowEndpoint {
  std::string path;
  int listener = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

// How long a sender waits for the window to take and answer a message.
constexpr int kSendTimeoutMs = 3000;
// How long an endpoint waits for the frame of a connection it has accepted.
constexpr int kFrameTimeoutMs = 3000;
// Larger frames are refused rather than allocated.
constexpr std::uint32_t kLargestData = 16u * 1024 * 1024;

// Window names become one file name under the windows folder.
bool usableName(const char* name) {
  if (!name || !*name)
    return false;
  std::string text = name;
  return text != "." && text != ".." && text.find('/') == std::string::npos;
}

std::string windowFolder() {
  return rootFolder() + "/windows";
}

bool makeAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` until the deadline; true when they came.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remainingMs(deadline));
    if (n > 0)
      return true;
    if (n == 0)
      return false;
    if (errno != EINTR)
      return false;
  }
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
  if (errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline)) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
      return fd;
  }
  ::close(fd);
  return -1;
}

bool sendAll(int fd, const void* data, std::size_t length, Clock::time_point deadline) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads exactly `length` bytes; false on close, failure or the deadline.
bool receiveAll(int fd, void* data, std::size_t length, Clock::time_point deadline) {
  char* bytes = static_cast<char*>(data);
  while (length > 0) {
    ssize_t n = ::recv(fd, bytes, length, 0);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
    } else if (n == 0) {
      return false;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitFor(fd, POLLIN, deadline))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

void putU32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t getU32(const unsigned char* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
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
  unsigned char header[8];
  if (!receiveAll(fd, header, sizeof header, deadline))
    return false;
  std::uint32_t size = getU32(header + 4);
  if (size > kLargestData)
    return false;
  std::vector<unsigned char> data(size);
  if (size > 0 && !receiveAll(fd, data.data(), size, deadline))
    return false;
  message.dwData = getU32(header);
  message.data = std::move(data);
  unsigned char reply[4];
  putU32(reply, answer);
  (void)sendAll(fd, reply, sizeof reply, deadline);  // the message has arrived either way
  return true;
}

}  // namespace

Window* windowFind(const char* className, const char* title) try {
  const char* name = className ? className : title;
  if (className && title && std::strcmp(className, title) != 0)
    return nullptr;
  if (!usableName(name))
    return nullptr;
  std::string path = windowFolder() + "/" + name;
  if (!isLiveWindow(path))
    return nullptr;
  return new (std::nothrow) Window{path};
} catch (...) {
  return nullptr;
}

bool windowSendCopyData(Window* window, std::uint32_t dwData, const void* data,
                        std::uint32_t cbData, std::uint32_t* result) try {
  if (!window || (cbData > 0 && !data))
    return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  int fd = connectTo(window->path, deadline);
  if (fd < 0)
    return false;
  unsigned char header[8];
  putU32(header, dwData);
  putU32(header + 4, cbData);
  unsigned char reply[4];
  bool answered = sendAll(fd, header, sizeof header, deadline) &&
                  (cbData == 0 || sendAll(fd, data, cbData, deadline)) &&
                  receiveAll(fd, reply, sizeof reply, deadline);
  ::close(fd);
  if (answered && result)
    *result = getU32(reply);
  return answered;
} catch (...) {
  return false;
}

void windowRelease(Window* window) {
  delete window;
}

WindowEndpoint* windowEndpointCreate(const char* name) try {
  if (!usableName(name))
    return nullptr;
  std::string folder = windowFolder();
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
  for (;;) {
    pollfd p{endpoint->listener, POLLIN, 0};
    int n = ::poll(&p, 1, limited ? remainingMs(deadline) : -1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    int connection = ::accept4(endpoint->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
        continue;
      return false;
    }
    // A connection that brings no whole frame (a window search, a stuck
    // sender) is dropped, and the next one is waited for.
    auto frameDeadline = Clock::now() + std::chrono::milliseconds(kFrameTimeoutMs);
    if (limited && deadline < frameDeadline)
      frameDeadline = deadline;
    bool received = receiveFrame(connection, message, answer, frameDeadline);
    ::close(connection);
    if (received)
      return true;
    if (limited && remainingMs(deadline) == 0)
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
