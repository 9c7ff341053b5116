/*
 * Builds an outgoing console-link frame. Each Add appends a kind byte and its payload to values_,
 * counting one value through addKind, and Frame then puts the byte count, identifier and value
 * count in front.
 */
#include "ndk/ndk_message.h"

#include "platform/byte_order.h"

namespace {

void appendLe32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  std::size_t at = bytes.size();
  bytes.resize(at + 4);
  pv::writeLe32(bytes.data() + at, value);
}

}  // namespace

CNDKMessage::CNDKMessage(long id) : id_(id) {}

void CNDKMessage::addKind(std::uint8_t kind) {
  values_.push_back(kind);
  ++valueCount_;
}

void CNDKMessage::Add(int value) {
  addKind(1);
  // The int's bits go out unchanged, so -1 is sent as FF FF FF FF.
  appendLe32(values_, static_cast<std::uint32_t>(value));
}

void CNDKMessage::Add(unsigned long value) {
  addKind(2);
  // Only the low 32 bits of the value are written.
  appendLe32(values_, static_cast<std::uint32_t>(value));
}

void CNDKMessage::Add(const std::string& text) {
  addKind(3);
  appendLe32(values_, static_cast<std::uint32_t>(text.size()));
  values_.insert(values_.end(), text.begin(), text.end());
}

void CNDKMessage::Add(const void* data, unsigned int size) {
  addKind(4);
  // A null pointer still adds a value, one of zero length.
  if (!data)
    size = 0;
  appendLe32(values_, size);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (size > 0)
    values_.insert(values_.end(), bytes, bytes + size);
}

std::vector<std::uint8_t> CNDKMessage::Frame() const {
  std::vector<std::uint8_t> frame;
  frame.reserve(12 + values_.size());
  // The count covers the identifier and value count (8 bytes) plus the values: one int value gives
  // 8 + 5 = 13.
  appendLe32(frame, static_cast<std::uint32_t>(8 + values_.size()));
  appendLe32(frame, static_cast<std::uint32_t>(static_cast<std::int32_t>(id_)));
  appendLe32(frame, valueCount_);
  frame.insert(frame.end(), values_.begin(), values_.end());
  return frame;
}
