#include "ndk/ndk_message.h"

CNDKMessage::CNDKMessage(long id) : id_(id) {}

void CNDKMessage::addKind(std::uint8_t kind) {
  values_.push_back(kind);
  ++valueCount_;
}

void CNDKMessage::addU32(std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    values_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void CNDKMessage::Add(int value) {
  addKind(1);
  addU32(static_cast<std::uint32_t>(value));
}

void CNDKMessage::Add(unsigned long value) {
  addKind(2);
  addU32(static_cast<std::uint32_t>(value));
}

void CNDKMessage::Add(const std::string& text) {
  addKind(3);
  addU32(static_cast<std::uint32_t>(text.size()));
  values_.insert(values_.end(), text.begin(), text.end());
}

void CNDKMessage::Add(const void* data, unsigned int size) {
  addKind(4);
  if (!data)
    size = 0;
  addU32(size);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (size > 0)
    values_.insert(values_.end(), bytes, bytes + size);
}

std::vector<std::uint8_t> CNDKMessage::Frame() const {
  std::vector<std::uint8_t> frame;
  frame.reserve(12 + values_.size());
  auto put = [&frame](std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
      frame.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put(static_cast<std::uint32_t>(8 + values_.size()));
  put(static_cast<std::uint32_t>(static_cast<std::int32_t>(id_)));
  put(valueCount_);
  frame.insert(frame.end(), values_.begin(), values_.end());
  return frame;
}
