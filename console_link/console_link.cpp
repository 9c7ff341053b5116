#include "console_link/console_link.h"

#include <cstdio>
#include <string>

namespace pv {
namespace {

std::string dotted(unsigned a, unsigned b, unsigned c, unsigned d) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a, b, c, d);
  return text;
}

}  // namespace

void ConsoleLink::openTo(std::uint32_t address) {
  close();
  unsigned a = address & 0xFFu, b = (address >> 8) & 0xFFu, c = (address >> 16) & 0xFFu,
           d = (address >> 24) & 0xFFu;
  if (client_.OpenConnection(dotted(a, b, c, d), kConsoleSoftwarePort)) {
    linkOpen_ = true;
    return;
  }
  linkOpen_ = client_.OpenConnection(dotted(a, b, c, 1), kConsoleSoftwarePort) != 0;
}

void ConsoleLink::close() {
  if (client_.IsConnected())
    client_.CloseConnection();
}

}  // namespace pv
