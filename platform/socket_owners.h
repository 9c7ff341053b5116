#pragma once
// Who holds the sockets of this machine, for the tools' diagnoses: which
// programs have a UDP port bound, and which TCP connections this process
// itself has open. Answers what the system can tell (POSIX: /proc, for the
// processes this user may look into; Windows: the socket tables with their
// owning processes) and nothing when it cannot. These are questions, not
// operations: a diagnosis that cannot look further says less, and has no
// error of its own to report.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket_types.h"

namespace pv::platform {

struct PortHolder {
  long processId = 0;
  std::string program;  // its name, without folder; empty when unknown
};

// Whether a UDP socket can be bound to `port` on every local address now.
bool udpPortFree(std::uint16_t port);

// The processes that hold UDP `port` bound; empty when none can be told.
std::vector<PortHolder> udpPortHolders(std::uint16_t port);

// The remote addresses of this process's established TCP connections to
// `remotePort`. Empty also when the system cannot tell.
std::vector<Ipv4> ownTcpConnections(std::uint16_t remotePort);

// The system's own command that lists UDP ports with their programs.
const char* udpPortListCommand();

}  // namespace pv::platform
