#include "tools/console-sim/link_format.h"

#include "tools/common/hex_text.h"

namespace pv::consolesim {
namespace {

std::string quotedText(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "\"";
  for (std::uint8_t b : bytes) {
    if (b == '"' || b == '\\' || b < 0x20 || b >= 0x7F) {
      text += "\\x";
      text += kDigits[b >> 4];
      text += kDigits[b & 0x0F];
    } else {
      text += static_cast<char>(b);
    }
  }
  return text + "\"";
}

std::string describeValue(const ndk::FrameValue& value) {
  switch (value.kind) {
    case ndk::kSigned:
      return "i32=" + std::to_string(value.signedValue);
    case ndk::kUnsigned:
      return "u32=" + std::to_string(value.unsignedValue);
    case ndk::kText:
      return "text=" + quotedText(value.bytes);
    case ndk::kBytes:
      return "bytes[" + std::to_string(value.bytes.size()) +
             "]=" + tools::hexBytes(value.bytes.data(), value.bytes.size(), "");
  }
  return "kind=" + std::to_string(static_cast<int>(value.kind));
}

}  // namespace

std::string linkMessageName(std::int32_t id) {
  static constexpr const char* kNames[] = {"LinkStartPatch", "LinkPatchEntry", "LinkFinishPatch",
                                           "LinkClearPatch", "LinkPatchCount", "LinkCopyData"};
  if (id >= 0 && id < static_cast<std::int32_t>(std::size(kNames)))
    return kNames[id];
  return "id=" + std::to_string(id);
}

std::string describeFrame(const ndk::Frame& frame) {
  std::string text = linkMessageName(frame.id);
  for (const auto& value : frame.values)
    text += " " + describeValue(value);
  return text;
}

}  // namespace pv::consolesim
