// poll over the sockets; a signal ends the wait early, as a time-out.
#include <poll.h>

#include <cerrno>
#include <vector>

#include "platform/socket_types.h"

namespace pv::platform {

int socketsWaitReadable(const SocketHandle* sockets, int count, int timeoutMs, bool* readable,
                        int& readyCount) {
  readyCount = 0;
  std::vector<pollfd> fds(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    fds[static_cast<std::size_t>(i)] = pollfd{static_cast<int>(sockets[i]), POLLIN, 0};
  int ready = ::poll(fds.data(), fds.size(), timeoutMs);
  if (ready < 0)
    return errno == EINTR ? 0 : errno;
  for (int i = 0; i < count; ++i)
    readable[i] = fds[static_cast<std::size_t>(i)].revents != 0;
  readyCount = ready;
  return 0;
}

}  // namespace pv::platform
