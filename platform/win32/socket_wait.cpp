// WSAPoll over the sockets. A file of its own, so the drivers, which never
// call it, keep their imports as they were.
#include <winsock2.h>

#include <vector>

#include "platform/socket_types.h"

namespace pv::platform {

int socketsWaitReadable(const SocketHandle* sockets, int count, int timeoutMs, bool* readable,
                        int& readyCount) {
  readyCount = 0;
  if (count == 0) {  // WSAPoll refuses an empty list
    ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return 0;
  }
  std::vector<WSAPOLLFD> fds(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    fds[static_cast<std::size_t>(i)] = WSAPOLLFD{static_cast<SOCKET>(sockets[i]), POLLRDNORM, 0};
  int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  if (ready == SOCKET_ERROR)
    return ::WSAGetLastError();
  for (int i = 0; i < count; ++i)
    readable[i] = fds[static_cast<std::size_t>(i)].revents != 0;
  readyCount = ready;
  return 0;
}

}  // namespace pv::platform
