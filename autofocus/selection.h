#pragma once
// The auto-focus selection: the host's selected fixtures, logged in full and
// sent to the console software as one CopySelection record of spot ranges.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "autofocus/host_records.h"
#include "autofocus/selection_list.h"
#include "console_link/console_link.h"
#include "tables_util/text_log.h"

namespace pv {

// Kinds of selection message.
inline constexpr std::uint8_t kEmptySelectionKind = 34;
inline constexpr std::uint8_t kSelectionStatusZeroKind = 35;
inline constexpr std::uint8_t kSelectionStatusSetKind = 36;

// SelectionRecord layout (little-endian).
inline constexpr std::uint32_t kSelectionMessageType = 1;
inline constexpr int kSelectionCountOffset = 20;
inline constexpr int kSelectionHeaderBytes = 22;
inline constexpr int kSelectionRangeBytes = 8;
inline constexpr int kEmptySelectionBytes = 30;
inline constexpr std::size_t kMaxSelectionRanges = 0xFFFF;  // the count field is 16-bit

// A range of consecutive spots of one set type.
struct SelectionRange {
  std::uint16_t setType = 0;
  std::uint16_t firstSpot = 0;
  std::uint16_t lastSpot = 0;
};

inline std::uint32_t selectionEntry(std::uint16_t spot, std::uint16_t setType) {
  return (std::uint32_t{spot} << 16) | setType;
}
inline std::uint16_t entrySpot(std::uint32_t entry) {
  return static_cast<std::uint16_t>(entry >> 16);
}
inline std::uint16_t entrySetType(std::uint32_t entry) {
  return static_cast<std::uint16_t>(entry & 0xFFFF);
}

// Orders the entries in place as the exchange sort of adjacent entries does
// (spots ascending within each set type; an entry of set type 1 never moves
// before a set type 0 entry directly before it), in O(n log n). The set types
// are 0 and 1, as the list holds them.
void sortSelection(std::vector<std::uint32_t>& entries);

// Compresses sorted entries into ranges of consecutive spots of one set type.
// A range never continues from spot 0.
std::vector<SelectionRange> buildRanges(const std::vector<std::uint32_t>& entries);

// The SelectionRecord of a kind and its ranges: 22 + 8 bytes per range, or
// the 30-byte empty record when there are no ranges. Reserved bytes are 0.
// Ranges beyond the 65535 that the count field can hold are left out.
std::vector<unsigned char> selectionRecord(std::uint8_t kind,
                                           const std::vector<SelectionRange>& ranges);

// What carries a selection to the console software: the console connection
// (or, while it is not open, the "RTInterface" window), and the auto-focus
// log, which notes each record sent over the connection.
struct SelectionCarrier {
  ConsoleLink& link;
  TextLog& log;
};

// A selection message to the console software.
class SelectionMessage {
 public:
  explicit SelectionMessage(std::uint8_t kind) : kind_(kind) {}
  virtual ~SelectionMessage() = default;
  virtual bool process() { return true; }
  virtual int send() = 0;
  virtual int typeCode() const { return 0; }
  std::uint8_t kind() const { return kind_; }

 private:
  std::uint8_t kind_;
};

// The empty selection: process() sends the clear record.
class ClearSelectionMessage : public SelectionMessage {
 public:
  explicit ClearSelectionMessage(SelectionCarrier carrier)
      : SelectionMessage(kEmptySelectionKind), carrier_(carrier) {}
  bool process() override;
  int send() override { return 1; }

 private:
  SelectionCarrier carrier_;
};

// A non-empty selection: send() sorts the list, sends its ranges and empties
// it. Constructing one records its kind in the list.
class RangeSelectionMessage : public SelectionMessage {
 public:
  RangeSelectionMessage(std::uint8_t kind, SelectionList& list, SelectionCarrier carrier);
  int send() override;
  int typeCode() const override { return 9; }

 private:
  SelectionList& list_;
  SelectionCarrier carrier_;
};

// SendBlindAFSelection: logs the selection and sends it. A negative count is
// taken as 0 (the empty selection).
void sendBlindAFSelection(SelectionList& list, SelectionCarrier carrier, int hdl, int count,
                          const BlindAFSelectionItem* items, const BlindAFPart* parts);

}  // namespace pv
