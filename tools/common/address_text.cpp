/*
 * Converts IPv4 addresses between the platform's network-order integers and dotted text, with the
 * first octet held in the low 8 bits.
 */
#include "tools/common/address_text.h"

#include <arpa/inet.h>

namespace pv::tools {

std::string dottedAddress(platform::Ipv4 address) {
  return std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
         std::to_string((address >> 16) & 0xFF) + "." + std::to_string((address >> 24) & 0xFF);
}

std::optional<platform::Ipv4> parseAddress(const std::string& text) {
  in_addr parsed{};
  // inet_pton returns 1 only for a valid dotted address, and s_addr holds the bytes in network
  // order.
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
    return std::nullopt;
  return parsed.s_addr;
}

bool isLoopback(platform::Ipv4 address) {
  return (address & 0xFF) == 127;
}

}  // namespace pv::tools
