#include "autofocus/selection.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <utility>

#include "console_link/console_messages.h"
#include "platform/byte_order.h"
#include "pvdriver/host_api.h"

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

// The exchange sort the console software's order comes from: for i from 0
// to n - 2, for j from n - 1 down to i + 1, entries j - 1 and j change places
// when entry j passes entry j - 1 (its set type is not greater and its spot
// smaller). The relation is not a strict weak order (a set type 1 entry never
// passes a set type 0 one, whatever their spots), so no standard sort on a
// key gives its order. Inserting the entries one by one, each moved back
// while it passes the entry before it, gives the same order (the tests
// compare the two on random lists), and two ordered maps find where each
// entry stops in O(log n):
// - a set type 0 entry passes anything with a greater spot, so it stops right
//   after the last entry with a spot not greater than its own. That entry is
//   smaller than everything after it, so it is among the entries with that
//   property, which grow in spot from left to right: `smallest`, by spot.
// - a set type 1 entry passes only set type 1 entries with a greater spot,
//   so it stops within the set type 1 entries after the last set type 0
//   entry, which stand in ascending order: `typedTail`, by spot. Right after
//   the last of them whose spot is not greater, or else right after the last
//   set type 0 entry.
void sortSelection(std::vector<std::uint32_t>& entries) {
  const std::size_t n = entries.size();
  if (n < 2)
    return;
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  const std::size_t head = n;  // the list's start, before every entry
  std::vector<std::size_t> next(n + 1, kNone);
  auto insertAfter = [&](std::size_t before, std::size_t entry) {
    next[entry] = next[before];
    next[before] = entry;
  };
  // Entries smaller than every entry after them, by spot, and the set type 1
  // entries after the last set type 0 one (`lastUntyped`).
  std::map<std::uint16_t, std::size_t> smallest;
  std::multimap<std::uint16_t, std::size_t> typedTail;
  std::size_t lastUntyped = kNone;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t spot = entrySpot(entries[i]);
    if (entrySetType(entries[i]) == 0) {
      auto above = smallest.upper_bound(spot);
      std::size_t before = above == smallest.begin() ? head : std::prev(above)->second;
      // It stops after the last set type 0 entry (and becomes the last one)
      // when that one, or a set type 1 entry after it, has no greater spot.
      bool last = lastUntyped == kNone || entrySpot(entries[lastUntyped]) <= spot ||
                  (!typedTail.empty() && typedTail.begin()->first <= spot);
      insertAfter(before, i);
      smallest.insert_or_assign(spot, i);
      if (last) {
        lastUntyped = i;
        typedTail.erase(typedTail.begin(), typedTail.upper_bound(spot));
      }
    } else {
      auto above = typedTail.upper_bound(spot);
      std::size_t before = above != typedTail.begin() ? std::prev(above)->second
                           : lastUntyped != kNone     ? lastUntyped
                                                      : head;
      // Entries before it with a spot not smaller are no longer smaller than
      // everything after them; those after it all have greater spots.
      auto keptFrom =
          above == typedTail.end() ? smallest.end() : smallest.lower_bound(above->first);
      smallest.erase(smallest.lower_bound(spot), keptFrom);
      insertAfter(before, i);
      typedTail.emplace_hint(above, spot, i);
      smallest.insert_or_assign(spot, i);
    }
  }
  std::vector<std::uint32_t> sorted;
  sorted.reserve(n);
  for (std::size_t at = next[head]; at != kNone; at = next[at])
    sorted.push_back(entries[at]);
  entries.swap(sorted);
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
  // A line per item and per part: the log stays open until the selection is
  // sent, each line still written at once.
  TextLog::Hold logOpen(log);
  log.append("====Sending Blind AF SELECTION======\n");
  log.append(" Selected Items =%d\n", count);
  log.append("SendSelection: Hdl=%x\n", pvHandleIndex(hdl));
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
