#pragma once
// Hex text of byte sequences, for printing datagrams and reading MIDI bytes
// from the command line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pv::tools {

// "90 3c 7f": lower-case pairs joined by `separator` (may be empty).
std::string hexBytes(const std::uint8_t* data, std::size_t size, const std::string& separator);

// Reads hex bytes from words such as {"90", "3c", "7f"} or {"903c7f"} or
// {"0x90", "3C7F"} or {"90 3c 7f"} (words within one argument are split at
// spaces and tabs): each word holds whole bytes (an even number of hex digits,
// an optional 0x prefix). Nothing when any word is not hex or has an odd length.
std::optional<std::vector<std::uint8_t>> parseHexWords(const std::vector<std::string>& words);

}  // namespace pv::tools
