#include "autofocus/selection.h"

#include <algorithm>
#include <utility>

#include "console_link/console_messages.h"
#include "platform/byte_order.h"

namespace pv {
namespace {

std::uint32_t commandOfKind(std::uint8_t kind) {
  return kind == kSelectionStatusSetKind ? 1 : 2;
}

void sendSelectionRecord(SelectionCarrier& carrier, const std::vector<unsigned char>& record) {
  CopyDataRecord copy;
  copy.dwData = CopySelection;
  copy.cbData = static_cast<std::uint32_t>(record.size());
  copy.lpData = record.data();
  sendCopyData(carrier.link, copy, [&] { carrier.log.append("Send copy Data msg\n"); });
}

const char* typeText(const BlindAFSelectionItem& item) {
  return item.Type ? item.Type : "";
}

// Logs every item and its parts and fills the list; returns the kind that the
// first item's Status chooses.
std::uint8_t collectItems(SelectionList& list, TextLog& log, int count,
                          const BlindAFSelectionItem* items, const BlindAFPart* parts) {
  std::uint8_t kind = 0;
  for (int i = 0; i < count; ++i) {
    const BlindAFSelectionItem& item = items[i];
    const char* type = typeText(item);
    log.append(" SelNum=%d,  Type= %s,  Spot=%d, NumParts=%d, Status= %d\n", i, type, item.Spot,
               item.NumParts, item.Status);
    std::uint16_t setType = type[0] != '\0' ? 1 : 0;
    list.entries.push_back(selectionEntry(static_cast<std::uint16_t>(item.Spot & 0xFFFF), setType));
    if (kind == 0)
      kind = item.Status != 0 ? kSelectionStatusSetKind : kSelectionStatusZeroKind;
    for (int k = 0; parts && k < item.NumParts; ++k) {
      const BlindAFPart& part = *parts++;
      log.append("  Part %d:  AF_ID=%d, CtrlChan=%d, PortNum=%d, DMXChan=%d, NumChans=%d\n", k,
                 part.AF_ID, part.CtrlChan, part.PortNum, part.DMXChan, part.NumChans);
    }
  }
  return kind;
}

}  // namespace

void sortSelection(std::vector<std::uint32_t>& entries) {
  std::size_t n = entries.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    bool exchanged = false;  // a pass without exchanges leaves nothing for later passes
    for (std::size_t j = n - 1; j > i; --j) {
      std::uint32_t a = entries[j - 1];
      std::uint32_t b = entries[j];
      if (entrySetType(b) <= entrySetType(a) && entrySpot(b) < entrySpot(a)) {
        std::swap(entries[j - 1], entries[j]);
        exchanged = true;
      }
    }
    if (!exchanged)
      break;
  }
}

std::vector<SelectionRange> buildRanges(const std::vector<std::uint32_t>& entries) {
  std::vector<SelectionRange> ranges;
  bool open = false;
  SelectionRange current;
  unsigned currentSetType = 255;
  long previousSpot = -1;
  for (std::uint32_t entry : entries) {
    std::uint16_t spot = entrySpot(entry);
    std::uint16_t setType = entrySetType(entry);
    bool continues = currentSetType < 2 && setType == currentSetType && previousSpot > 0 &&
                     spot == previousSpot + 1;
    previousSpot = spot;
    if (continues) {
      current.lastSpot = spot;
      continue;
    }
    if (open)
      ranges.push_back(current);
    current = SelectionRange{setType, spot, spot};
    currentSetType = setType;
    open = true;
  }
  if (open)
    ranges.push_back(current);
  return ranges;
}

std::vector<unsigned char> selectionRecord(std::uint8_t kind,
                                           const std::vector<SelectionRange>& ranges) {
  // The count field is 16-bit; only repeated spots can yield more ranges.
  std::size_t count = std::min<std::size_t>(ranges.size(), kMaxSelectionRanges);
  std::size_t size =
      count == 0 ? kEmptySelectionBytes : kSelectionHeaderBytes + kSelectionRangeBytes * count;
  std::vector<unsigned char> record(size, 0);
  writeLe32(record.data(), kSelectionMessageType);
  writeLe32(record.data() + 4, commandOfKind(kind));
  writeLe16(record.data() + kSelectionCountOffset, static_cast<std::uint16_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char* range = record.data() + kSelectionHeaderBytes + kSelectionRangeBytes * i;
    writeLe16(range + 2, ranges[i].setType);
    writeLe16(range + 4, ranges[i].firstSpot);
    writeLe16(range + 6, ranges[i].lastSpot);
  }
  return record;
}

bool ClearSelectionMessage::process() {
  sendSelectionRecord(carrier_, selectionRecord(kind(), {}));
  return true;
}

RangeSelectionMessage::RangeSelectionMessage(std::uint8_t kind, SelectionList& list,
                                             SelectionCarrier carrier)
    : SelectionMessage(kind), list_(list), carrier_(carrier) {
  list_.kind = kind;
}

int RangeSelectionMessage::send() {
  sortSelection(list_.entries);
  sendSelectionRecord(carrier_, selectionRecord(list_.kind, buildRanges(list_.entries)));
  std::vector<std::uint32_t>().swap(list_.entries);  // empties it and releases its storage
  return 1;
}

void sendBlindAFSelection(SelectionList& list, SelectionCarrier carrier, int hdl, int count,
                          const BlindAFSelectionItem* items, const BlindAFPart* parts) {
  TextLog& log = carrier.log;
  log.append("====Sending Blind AF SELECTION======\n");
  log.append(" Selected Items =%d\n", count);
  log.append("SendSelection: Hdl=%x\n", hdl & 0xFFFF);
  list.kind = 0;
  list.entries.clear();
  if (count <= 0 || !items) {
    ClearSelectionMessage message(carrier);
    message.process();
    return;
  }
  std::uint8_t kind = collectItems(list, log, count, items, parts);
  RangeSelectionMessage message(kind, list, carrier);
  message.send();
  log.append("============================\n");
}

}  // namespace pv
