/*
 * Opens the console connection to a console's address, or to host number 1 on its network, and
 * closes it when connected.
 */
#include "console_link/console_link.h"

#include "platform/ipv4_text.h"

namespace pv {

void ConsoleLink::openTo(std::uint32_t address) {
  close();
  if (client_.OpenConnection(platform::ipv4Text(address), kConsoleSoftwarePort)) {
    linkOpen_ = true;
    return;
  }
  // The same first three octets, with host number 1.
  const platform::Ipv4 hostOne = (address & 0x00FFFFFFu) | platform::ipv4FromOctets(0, 0, 0, 1);
  // When both attempts fail, linkOpen_ ends false and later records go to windows.
  linkOpen_ = client_.OpenConnection(platform::ipv4Text(hostOne), kConsoleSoftwarePort) != 0;
}

void ConsoleLink::close() {
  if (client_.IsConnected())
    client_.CloseConnection();
}

}  // namespace pv
