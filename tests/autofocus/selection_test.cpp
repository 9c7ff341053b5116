// The auto-focus selection: the order of the selection list, its ranges, and
// the CopySelection record that SendBlindAFSelection sends through either
// carrier (the "RTInterface" window, or the console connection).
#include <algorithm>
#include <array>
#include <random>
#include <thread>

#include "autofocus/autofocus_driver.h"
#include "autofocus/selection.h"
#include "ndk/ndk_frame.h"
#include "platform/tcp_socket.h"
#include "platform/window_message.h"
#include "support/test_seed.h"

namespace pvtest {
namespace {

using pv::selectionEntry;
using Entries = std::vector<std::uint32_t>;
using Range = std::array<unsigned, 4>;  // 0, set type, first spot, last spot

TEST(SelectionOrder, OneSetTypeEndsAscending) {
  std::mt19937 random(31);
  for (int round = 0; round < 200; ++round) {
    std::uint16_t setType = round % 2;
    // Lengths 0 to 60, so empty lists are covered too.
    Entries entries(std::uniform_int_distribution<std::size_t>(0, 60)(random));
    for (auto& e : entries)
      e = selectionEntry(std::uint16_t(random() % 70000), setType);
    Entries expected = entries;
    std::sort(expected.begin(), expected.end());
    pv::sortSelection(entries);
    EXPECT_EQ(entries, expected);
  }
}

TEST(SelectionOrder, ASetType1EntryNeverMovesBeforeASetType0EntryDirectlyBeforeIt) {
  // Set type 0 at spot 9 stays before set type 1 at spot 3 although 3 < 9: a later entry never
  // passes one of a lower set type.
  Entries kept = {selectionEntry(9, 0), selectionEntry(3, 1)};
  pv::sortSelection(kept);
  EXPECT_EQ(kept, (Entries{selectionEntry(9, 0), selectionEntry(3, 1)}));

  // The reverse pair swaps: the later entry has the lower set type and the smaller spot.
  Entries exchanged = {selectionEntry(9, 1), selectionEntry(3, 0)};
  pv::sortSelection(exchanged);
  EXPECT_EQ(exchanged, (Entries{selectionEntry(3, 0), selectionEntry(9, 1)}));

  Entries mixed = {selectionEntry(5, 1), selectionEntry(2, 0), selectionEntry(7, 0),
                   selectionEntry(1, 1)};
  // Worked: only 2 (type 0) passes 5 (type 1). 7 is larger than 5 and stays behind it, and 1 (type
  // 1) cannot pass 7 (type 0).
  pv::sortSelection(mixed);
  EXPECT_EQ(mixed, (Entries{selectionEntry(2, 0), selectionEntry(5, 1), selectionEntry(7, 0),
                            selectionEntry(1, 1)}));

  // Set type 0 entries all before set type 1 ones: each group ends ascending,
  // and the groups keep their places; every entry is still there.
  std::mt19937 random(32);
  for (int round = 0; round < 100; ++round) {
    // Each group gets 0 to 19 entries with spots below 50, so repeats occur.
    Entries untyped(random() % 20), typed(random() % 20);
    for (auto& e : untyped)
      e = selectionEntry(std::uint16_t(random() % 50), 0);
    for (auto& e : typed)
      e = selectionEntry(std::uint16_t(random() % 50), 1);
    Entries entries = untyped;
    entries.insert(entries.end(), typed.begin(), typed.end());
    pv::sortSelection(entries);
    // The expected list sorts each group on its own and joins them, untyped first.
    std::sort(untyped.begin(), untyped.end());
    std::sort(typed.begin(), typed.end());
    Entries expected = untyped;
    expected.insert(expected.end(), typed.begin(), typed.end());
    EXPECT_EQ(entries, expected);
  }
}

// The exchange sort whose order the console software expects, literally: for
// i from 0 to n - 2, for j from n - 1 down to i + 1, entries j - 1 and j
// change places when entry j's set type is not greater than entry j - 1's and
// its spot is smaller. No shortcut, so it is an oracle of its own.
Entries exchangeSorted(Entries entries) {
  const std::size_t n = entries.size();
  // The n >= 2 test keeps n - 2 from wrapping around for lists of 0 or 1 entries.
  for (std::size_t i = 0; n >= 2 && i <= n - 2; ++i) {
    // j stops at i + 1, so j - 1 never goes below i and the unsigned j never drops below 0.
    for (std::size_t j = n - 1; j >= i + 1; --j) {
      std::uint32_t a = entries[j - 1], b = entries[j];
      // The low 16 bits are compared as the set type and the high bits as the spot. Because the
      // spot test is strict, equal spots never trade places: two entries at spot 4 keep their
      // order.
      if ((b & 0xFFFF) <= (a & 0xFFFF) && (b >> 16) < (a >> 16))
        std::swap(entries[j - 1], entries[j]);
    }
  }
  return entries;
}

// The driver reaches the same order in O(n log n). Random lists of both set
// types, with few spots (many equal and interleaved) or many, short or long.
TEST(SelectionOrder, IsExactlyThatOfTheExchangeSort) {
  // The seed comes from PV_SELECTION_SEED through testSeed and is reported with the round in any
  // failure message.
  std::uint64_t seed = testSeed("PV_SELECTION_SEED");
  std::mt19937_64 random(seed);
  for (int round = 0; round < 4000; ++round) {
    // One round in 50 tries a list of up to 599 entries; the rest stay below 24.
    std::size_t n = round % 50 == 0 ? random() % 600 : random() % 24;
    // Spot pools of 3 or 12 force many equal spots, while 65536 covers the whole 16-bit range.
    unsigned spots = std::array<unsigned, 4>{3, 12, 200, 65536}[random() % 4];
    unsigned typedShare = unsigned(random() % 5);  // of 4: none, some, ..., all typed
    Entries entries(n);
    for (auto& e : entries)
      e = selectionEntry(std::uint16_t(random() % spots), random() % 4 < typedShare ? 1 : 0);
    Entries sorted = entries;
    pv::sortSelection(sorted);
    ASSERT_EQ(sorted, exchangeSorted(entries)) << "seed " << seed << ", round " << round;
  }
  // Long runs in the two orders the host sends, of one set type and mixed.
  for (std::uint16_t typed : {0, 1, 2}) {
    Entries entries;
    for (std::uint16_t spot = 2000; spot > 0; --spot)
      entries.push_back(selectionEntry(spot, typed == 2 ? spot % 2 : typed));
    Entries sorted = entries;
    pv::sortSelection(sorted);
    EXPECT_EQ(sorted, exchangeSorted(entries)) << "descending, set types " << typed;
    std::reverse(entries.begin(), entries.end());
    sorted = entries;
    pv::sortSelection(sorted);
    EXPECT_EQ(sorted, exchangeSorted(entries)) << "ascending, set types " << typed;
  }
}

// Prepends the 0 each range carries in the record, so ranges from buildRanges compare directly
// with ranges read back from a record.
std::vector<Range> rangesOf(const Entries& entries) {
  std::vector<Range> ranges;
  for (const auto& r : pv::buildRanges(entries))
    ranges.push_back({0, r.setType, r.firstSpot, r.lastSpot});
  return ranges;
}

TEST(SelectionRanges, ConsecutiveSpotsOfOneSetTypeJoin) {
  EXPECT_EQ(rangesOf({}), std::vector<Range>{});
  // Spots 6 and 7 are consecutive but change set type, so the range breaks; 8 to 10 skips 9 and
  // breaks too.
  EXPECT_EQ(rangesOf({selectionEntry(5, 1), selectionEntry(6, 1), selectionEntry(7, 0),
                      selectionEntry(8, 0), selectionEntry(10, 0)}),
            (std::vector<Range>{{0, 1, 5, 6}, {0, 0, 7, 8}, {0, 0, 10, 10}}));
  // Never continuing from spot 0; a repeated spot starts a range of its own.
  EXPECT_EQ(rangesOf({selectionEntry(0, 0), selectionEntry(1, 0), selectionEntry(2, 0)}),
            (std::vector<Range>{{0, 0, 0, 0}, {0, 0, 1, 2}}));
  EXPECT_EQ(rangesOf({selectionEntry(4, 1), selectionEntry(4, 1)}),
            (std::vector<Range>{{0, 1, 4, 4}, {0, 1, 4, 4}}));
  // Spots are 16-bit: 65535 is followed by 0 in a new range.
  EXPECT_EQ(rangesOf({selectionEntry(65534, 1), selectionEntry(65535, 1), selectionEntry(0, 1)}),
            (std::vector<Range>{{0, 1, 65534, 65535}, {0, 1, 0, 0}}));
}

// A received SelectionRecord.
struct Record {
  Bytes bytes;
  // Little-endian: u32 at offset 4 reads bytes 4 to 7 with byte 4 lowest.
  unsigned u16(std::size_t at) const { return bytes[at] | (bytes[at + 1] << 8); }
  unsigned u32(std::size_t at) const { return u16(at) | (u16(at + 2) << 16); }
  unsigned type() const { return u32(0); }
  unsigned command() const { return u32(4); }
  // The header is 22 bytes: type at 0, command at 4, twelve reserved bytes from 8, and the 16-bit
  // range count at 20. Ranges of four 16-bit fields follow.
  unsigned count() const { return u16(20); }
  std::vector<Range> ranges() const {
    std::vector<Range> ranges;
    // Only whole 8-byte ranges are read; a trailing partial range is ignored.
    for (std::size_t at = 22; at + 8 <= bytes.size(); at += 8)
      ranges.push_back({u16(at), u16(at + 2), u16(at + 4), u16(at + 6)});
    return ranges;
  }
};

pv::BlindAFSelectionItem spot(int number, bool typed = true, int status = 0, int parts = 0) {
  // Typed items carry a non-empty type text. Any non-empty text, "Wash" included, gives set type
  // 1; empty or null text gives 0.
  return pv::BlindAFSelectionItem{typed ? "Spot 575" : "", number, parts, status};
}

class Selection : public AutoFocusDriverTest {
 protected:
  void SetUp() override {
    AutoFocusDriverTest::SetUp();
    // The "RTInterface" window carries the record while no console connection is open. A fatal
    // failure here skips the test body.
    ASSERT_EQ(pv::platform::windowEndpointCreate("RTInterface", window), 0);
  }
  void TearDown() override {
    pv::platform::windowEndpointClose(window);
    AutoFocusDriverTest::TearDown();
  }

  // Sends the selection while no console connection is open: it reaches the
  // window.
  Record send(const std::vector<pv::BlindAFSelectionItem>& items, int count = -1,
              const pv::BlindAFPart* parts = nullptr) {
    // -1 stands for the whole list, so a test can pass a different count while keeping items.
    if (count == -1)
      count = int(items.size());
    pv::platform::CopyDataMessage got;
    bool received = false;
    // The receiver runs on its own thread, started before the call and joined after it, so its
    // 3000 ms wait covers the whole send.
    std::thread receiver(
        [&] { received = pv::platform::windowEndpointReceive(window, got, 1, 3000) == 0; });
    SendBlindAFSelection(0, count, items.data(), parts);
    receiver.join();
    EXPECT_TRUE(received);
    // 31 is the copy-data identifier of a selection record; the console carrier sends it as the
    // first frame value.
    EXPECT_EQ(got.dwData, 31u);
    Record record{got.data};
    EXPECT_EQ(record.type(), 1u);
    // A clear record has count 0 yet 30 bytes, so the size rule is checked only when ranges are
    // counted.
    if (record.count() > 0) {
      EXPECT_EQ(record.bytes.size(), 22u + 8 * record.count());
    }
    return record;
  }

  pv::platform::WindowEndpoint* window = nullptr;
};

TEST_F(Selection, SpotsBecomeRangesWithTheCommandOfTheFirstStatus) {
  // Spots 7, 5, 6 sort to 5, 6, 7 and join into one range, making the record 22 + 8 = 30 bytes.
  Record r = send({spot(7, true, 1), spot(5), spot(6)});
  EXPECT_EQ(r.command(), 1u);
  EXPECT_EQ(r.bytes.size(), 30u);
  EXPECT_EQ(r.ranges(), (std::vector<Range>{{0, 1, 5, 7}}));
  for (int reserved = 8; reserved < 20; ++reserved)
    EXPECT_EQ(r.bytes[std::size_t(reserved)], 0);

  // A zero first Status gives command 2, and the untyped spot 7 cannot join the typed 5 and 6.
  r = send({spot(5), spot(6), spot(7, false)});
  EXPECT_EQ(r.command(), 2u);
  EXPECT_EQ(r.ranges(), (std::vector<Range>{{0, 1, 5, 6}, {0, 0, 7, 7}}));

  // Only the first item's Status counts.
  EXPECT_EQ(send({spot(1, true, 0), spot(2, true, 4)}).command(), 2u);
  // Statuses 1 and -2 give command 1 and 0 gives 2, so only whether the first Status is zero
  // matters.
  EXPECT_EQ(send({spot(1, true, -2), spot(2, true, 0)}).command(), 1u);
}

TEST_F(Selection, SpotRulesReachTheRecord) {
  // Spot 0 never starts a run that 1 continues, so they stay two ranges.
  EXPECT_EQ(send({spot(0), spot(1)}).ranges(), (std::vector<Range>{{0, 1, 0, 0}, {0, 1, 1, 1}}));
  EXPECT_EQ(send({spot(4), spot(4)}).ranges(), (std::vector<Range>{{0, 1, 4, 4}, {0, 1, 4, 4}}));
  // Spot numbers are cut to 16 bits: 65541 becomes 5 and -1 becomes 65535.
  EXPECT_EQ(send({spot(5 + 65536), spot(-1)}).ranges(),
            (std::vector<Range>{{0, 1, 5, 5}, {0, 1, 65535, 65535}}));
  // An untyped entry directly before a typed one keeps its place.
  EXPECT_EQ(send({spot(9, false), spot(3)}).ranges(),
            (std::vector<Range>{{0, 0, 9, 9}, {0, 1, 3, 3}}));
  // A missing type text counts as the empty text.
  pv::BlindAFSelectionItem untyped{nullptr, 8, 0, 0};
  // A null Type pointer is read as empty text, giving set type 0.
  EXPECT_EQ(send({untyped}).ranges(), (std::vector<Range>{{0, 0, 8, 8}}));
}

TEST_F(Selection, AnySizeIsSentWhole) {
  std::vector<pv::BlindAFSelectionItem> items;
  // Even spots from 598 down to 0 arrive descending and go out ascending; a gap of 2 keeps every
  // spot a range of its own.
  for (int s = 598; s >= 0; s -= 2)
    items.push_back(spot(s));  // 300 separate spots: 300 ranges
  Record r = send(items);
  EXPECT_EQ(r.count(), 300u);
  EXPECT_EQ(r.bytes.size(), 22u + 8 * 300);
  auto ranges = r.ranges();
  ASSERT_EQ(ranges.size(), 300u);
  EXPECT_EQ(ranges.front(), (Range{0, 1, 0, 0}));
  EXPECT_EQ(ranges.back(), (Range{0, 1, 598, 598}));

  items.clear();
  for (int s = 1000; s >= 1; --s)
    items.push_back(spot(s));
  // 1000 consecutive spots sent in descending order collapse into one range, 1 to 1000.
  EXPECT_EQ(send(items).ranges(), (std::vector<Range>{{0, 1, 1, 1000}}));
}

TEST_F(Selection, NoItemsSendTheClearRecord) {
  // A count of 0 or below sends the clear record whatever items are passed: type 1, command 2,
  // count 0, and one zeroed range slot, 30 bytes.
  for (int count : {0, -3}) {
    Record r = send({spot(1)}, count);
    EXPECT_EQ(r.bytes, (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
  // The log records the count as given, -3 included, with no item lines.
  EXPECT_EQ(focusLog(),
            "====Sending Blind AF SELECTION======\n"
            " Selected Items =0\n"
            "SendSelection: Hdl=0\n"
            "====Sending Blind AF SELECTION======\n"
            " Selected Items =-3\n"
            "SendSelection: Hdl=0\n");
}

// A host written in plain C declares the item with the platform's natural
// layout (24 bytes on a 64-bit build, 16 on the 32-bit host), not the
// driver's header.
struct PlainCSelectionItem {
  const char* Type;
  std::int32_t Spot;
  std::int32_t NumParts;
  std::int32_t Status;
};

TEST_F(Selection, ItemsLaidOutAsAPlainCHostDeclaresThemAreReadWhole) {
  PlainCSelectionItem items[] = {{"Spot 575", 7, 0, 1}, {"Wash", 8, 0, 0}, {"", 9, 0, 0}};
  pv::platform::CopyDataMessage got;
  std::thread receiver([&] { pv::platform::windowEndpointReceive(window, got, 1, 3000); });
  // The array is handed over as the driver's item type; all three items must still be read with
  // these field positions.
  SendBlindAFSelection(0, 3, reinterpret_cast<const pv::BlindAFSelectionItem*>(items), nullptr);
  receiver.join();
  Record r{got.data};
  EXPECT_EQ(r.command(), 1u);
  // "Wash" is non-empty text, so spots 7 and 8 join as set type 1; the empty text gives spot 9 set
  // type 0.
  EXPECT_EQ(r.ranges(), (std::vector<Range>{{0, 1, 7, 8}, {0, 0, 9, 9}}));
  EXPECT_NE(focusLog().find(" SelNum=1,  Type= Wash,  Spot=8, NumParts=0, Status= 0\n"),
            std::string::npos);
}

TEST_F(Selection, ItemsAndPartsAreLoggedExactly) {
  // Parts are taken in order across items. Item 0 uses parts 0 and 1. Item 1, with NumParts 1,
  // uses the third, which the log numbers Part 0 again.
  pv::BlindAFPart parts[] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {-1, 0, 15, 511, 16}};
  std::vector<pv::BlindAFSelectionItem> items = {spot(12, true, 1, 2), spot(3, false, 0, 1)};
  pv::platform::CopyDataMessage got;
  std::thread receiver([&] { pv::platform::windowEndpointReceive(window, got, 1, 3000); });
  // 0x2a with 0x70000 added logs as Hdl=2a: only the low 16 bits, in hex.
  SendBlindAFSelection(0x2a | 0x70000, 2, items.data(), parts);
  receiver.join();
  // Untyped spot 3 moves before typed 12 because the later entry has the lower set type and the
  // smaller spot.
  EXPECT_EQ(Record{got.data}.ranges(), (std::vector<Range>{{0, 0, 3, 3}, {0, 1, 12, 12}}));
  EXPECT_EQ(focusLog(),
            "====Sending Blind AF SELECTION======\n"
            " Selected Items =2\n"
            "SendSelection: Hdl=2a\n"
            " SelNum=0,  Type= Spot 575,  Spot=12, NumParts=2, Status= 1\n"
            "  Part 0:  AF_ID=1, CtrlChan=2, PortNum=3, DMXChan=4, NumChans=5\n"
            "  Part 1:  AF_ID=6, CtrlChan=7, PortNum=8, DMXChan=9, NumChans=10\n"
            " SelNum=1,  Type= ,  Spot=3, NumParts=1, Status= 0\n"
            "  Part 0:  AF_ID=-1, CtrlChan=0, PortNum=15, DMXChan=511, NumChans=16\n"
            "============================\n");
}

TEST_F(AutoFocusDriverTest, SelectionGoesOverTheConsoleConnectionWhileItIsOpen) {
  auto listener = tcpListening(loopback(31), 1100);
  ASSERT_NE(listener, pv::platform::kNoSocket);
  FocusConsole console(31);
  int handle = bind(console);
  auto peer = tcpAccepted(listener, 2000);
  ASSERT_NE(peer, pv::platform::kNoSocket);

  std::vector<pv::BlindAFSelectionItem> items = {spot(7, true, 1), spot(5), spot(6)};
  SendBlindAFSelection(handle, 3, items.data(), nullptr);
  // The second call sends the clear record over the same connection.
  SendBlindAFSelection(handle, 0, nullptr, nullptr);

  Bytes stream;
  std::vector<ndk::Frame> frames;
  // Bytes are gathered until two whole frames decode, since a chunk may hold part of a frame or
  // several. Each complete frame's used bytes are removed from the front of the stream.
  while (frames.size() < 2) {
    Bytes chunk(4096);
    int n = tcpReceived(peer, chunk.data(), int(chunk.size()), 2000);
    ASSERT_GT(n, 0) << "console connection closed early";
    stream.insert(stream.end(), chunk.begin(), chunk.begin() + n);
    ndk::Frame frame;
    std::size_t used = 0;
    while (ndk::decodeFrame(stream.data(), stream.size(), frame, used) ==
           ndk::DecodeResult::kComplete) {
      frames.push_back(frame);
      stream.erase(stream.begin(), stream.begin() + std::ptrdiff_t(used));
    }
  }
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.id, 5);  // LinkCopyData
    ASSERT_EQ(frame.values.size(), 3u);
    EXPECT_EQ(frame.values[0].unsignedValue, 31u);
    // The second value is the record's length: 30 bytes for both the one-range record and the
    // clear record.
    EXPECT_EQ(frame.values[1].unsignedValue, 30u);
    EXPECT_EQ(frame.values[2].bytes.size(), 30u);
  }
  Record ranged{frames[0].values[2].bytes};
  EXPECT_EQ(ranged.command(), 1u);
  EXPECT_EQ(ranged.ranges(), (std::vector<Range>{{0, 1, 5, 7}}));
  Record cleared{frames[1].values[2].bytes};
  EXPECT_EQ(cleared.command(), 2u);
  EXPECT_EQ(cleared.count(), 0u);

  std::string log = focusLog();
  EXPECT_NE(log.find("Status= 0\nSend copy Data msg\n============================\n"),
            std::string::npos)
      << log;
  // 19 is the length of "Send copy Data msg\n". The clear record is logged last, and its entry
  // ends on that line with no closing line.
  EXPECT_EQ(log.substr(log.size() - 19), "Send copy Data msg\n");
  driver->Disconnect(handle);
  pv::platform::socketClose(peer);
  pv::platform::socketClose(listener);
}

TEST_F(AutoFocusDriverTest, WithoutConnectionOrWindowTheSelectionIsOnlyLogged) {
  std::vector<pv::BlindAFSelectionItem> items = {spot(1)};
  // With neither window nor connection, the log lacks the "Send copy Data msg" line written when a
  // carrier exists.
  SendBlindAFSelection(0, 1, items.data(), nullptr);
  EXPECT_EQ(focusLog(),
            "====Sending Blind AF SELECTION======\n"
            " Selected Items =1\n"
            "SendSelection: Hdl=0\n"
            " SelNum=0,  Type= Spot 575,  Spot=1, NumParts=0, Status= 0\n"
            "============================\n");
}

}  // namespace
}  // namespace pvtest
