#pragma once
// Dotted text of IPv4 addresses held in network order (first octet in the
// lowest byte), the form the console list shows and the link opens by.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket_types.h"

namespace pv::platform {

// Room for the longest text, "255.255.255.255", and its terminating NUL.
inline constexpr std::size_t kIpv4TextBytes = 16;

// Writes "a.b.c.d" in plain decimal, NUL-terminated, to `text`, which must
// hold at least kIpv4TextBytes. It allocates nothing, so an entry point can
// fill the host's console list with it and never throw.
void writeIpv4Text(Ipv4 address, char* text);

// The same text as a string.
std::string ipv4Text(Ipv4 address);

// Reads exactly what writeIpv4Text writes: four octets of one to three
// decimal digits, each at most 255 and without a leading zero ("0" itself is
// fine), joined by single dots. Signs, white space and anything before or
// after the four octets make the text no address.
std::optional<Ipv4> parseIpv4(std::string_view text);

}  // namespace pv::platform
