/*
 * Renders a decoded console frame as one text line. The line starts with the message name for the
 * frame's identifier, followed by every value by kind. Each 16-byte patch-entry part gets its
 * fields decoded after it. A copy-data frame that carries a selection has the selection text
 * appended.
 */
#include "tools/console-sim/link_format.h"

#include "platform/byte_order.h"
#include "tools/common/hex_text.h"
#include "tools/console-sim/window_player.h"

namespace pv::consolesim {
namespace {

std::string quotedText(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "\"";
  for (std::uint8_t b : bytes) {
    // Quote, backslash, control bytes and every byte from 0x7F up are escaped, so the text stays
    // on one line; a"b prints as "a\x22b".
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
  // Reached only for a kind outside the four handled above, and printed as its number.
  return "kind=" + std::to_string(static_cast<int>(value.kind));
}

// The record of a LinkCopyData frame that carries a selection (dwData 31), or
// null. Records too short for the header are left as plain bytes.
const std::vector<std::uint8_t>* selectionRecordOf(const ndk::Frame& frame) {
  constexpr std::int32_t kLinkCopyData = 5;
  constexpr std::uint32_t kCopySelection = 31;
  constexpr std::size_t kSelectionHeaderBytes = 22;
  // Identifier 5 is LinkCopyData in linkMessageName's table. The frame must hold exactly three
  // values, the first an unsigned 31 and the third bytes of at least 22.
  if (frame.id != kLinkCopyData || frame.values.size() != 3)
    return nullptr;
  const auto& id = frame.values[0];
  const auto& data = frame.values[2];
  if (id.kind != ndk::kUnsigned || id.unsignedValue != kCopySelection || data.kind != ndk::kBytes ||
      data.bytes.size() < kSelectionHeaderBytes)
    return nullptr;
  return &data.bytes;
}

// A 16-byte part of a LinkPatchEntry frame, decoded:
// " (CtrlChan=5 PortNum=0 DMXChan=4 NumChans=1)"; empty for other values.
std::string patchPartText(const ndk::Frame& frame, const ndk::FrameValue& value) {
  constexpr std::int32_t kLinkPatchEntry = 1;
  if (frame.id != kLinkPatchEntry || value.kind != ndk::kBytes || value.bytes.size() != 16)
    return "";
  auto field = [&value](std::size_t at) {
    // Each field is a little-endian 32-bit word read as signed, at offsets 0, 4, 8 and 12.
    return std::to_string(static_cast<std::int32_t>(readLe32(value.bytes.data() + at)));
  };
  return " (CtrlChan=" + field(0) + " PortNum=" + field(4) + " DMXChan=" + field(8) +
         " NumChans=" + field(12) + ")";
}

}  // namespace

std::string linkMessageName(std::int32_t id) {
  static constexpr const char* kNames[] = {"LinkStartPatch", "LinkPatchEntry", "LinkFinishPatch",
                                           "LinkClearPatch", "LinkPatchCount", "LinkCopyData"};
  // Identifiers index the table directly, so 0 is LinkStartPatch, while 6 and -1 print as id=6 and
  // id=-1.
  if (id >= 0 && id < static_cast<std::int32_t>(std::size(kNames)))
    return kNames[id];
  return "id=" + std::to_string(id);
}

std::string describeFrame(const ndk::Frame& frame) {
  std::string text = linkMessageName(frame.id);
  for (const auto& value : frame.values)
    text += " " + describeValue(value) + patchPartText(frame, value);
  if (const auto* record = selectionRecordOf(frame))
    text += selectionText(*record);
  return text;
}

}  // namespace pv::consolesim
