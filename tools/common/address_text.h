#pragma once
// Dotted IPv4 text to and from the platform's network-order address.
#include <optional>
#include <string>

#include "platform/socket_types.h"

namespace pv::tools {

std::string dottedAddress(platform::Ipv4 address);

// Parses "a.b.c.d"; nothing for anything else.
std::optional<platform::Ipv4> parseAddress(const std::string& text);

// Whether the address lies in 127.0.0.0/8: the tools never send elsewhere.
bool isLoopback(platform::Ipv4 address);

}  // namespace pv::tools
