#pragma once
// CNDKMessage: one message to the console software, an identifier followed by
// typed values in the order they were added. See docs/console-link.md for the
// frame it becomes on the wire.
#include <cstdint>
#include <string>
#include <vector>

class CNDKMessage {
 public:
  explicit CNDKMessage(long id);

  void Add(int value);
  void Add(unsigned long value);
  void Add(const std::string& text);
  void Add(const void* data, unsigned int size);

  long GetId() const { return id_; }
  std::uint32_t GetValueCount() const { return valueCount_; }

  // The whole frame: byte count, identifier, value count, values.
  std::vector<std::uint8_t> Frame() const;

 private:
  void addKind(std::uint8_t kind);

  long id_;
  std::uint32_t valueCount_ = 0;
  std::vector<std::uint8_t> values_;
};
