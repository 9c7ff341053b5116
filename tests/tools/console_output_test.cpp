// The lines console-sim prints for MIDI datagrams and console messages, and
// host-sim's reading of hex bytes: scripts and tests rely on both.
#include <gtest/gtest.h>

#include <vector>

#include "ndk/ndk_frame.h"
#include "ndk/ndk_message.h"
#include "tools/common/hex_text.h"
#include "tools/console-sim/link_format.h"
#include "tools/console-sim/midi_listener.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string describe(CNDKMessage& message) {
  Bytes frame = message.Frame();
  ndk::Frame decoded;
  std::size_t consumed = 0;
  EXPECT_EQ(ndk::decodeFrame(frame.data(), frame.size(), decoded, consumed),
            ndk::DecodeResult::kComplete);
  EXPECT_EQ(consumed, frame.size());
  return pv::consolesim::describeFrame(decoded);
}

TEST(ConsoleSimOutput, MidiDatagramLine) {
  Bytes datagram = {13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x3C, 0x7F};
  EXPECT_EQ(pv::consolesim::describeMidiDatagram(datagram.data(), 13), "size=13 data=90 3c 7f");
  // A size field that disagrees with what arrived is shown, not hidden.
  datagram[0] = 20;
  EXPECT_EQ(pv::consolesim::describeMidiDatagram(datagram.data(), 13),
            "size=20 data=90 3c 7f received=13");
  EXPECT_EQ(pv::consolesim::describeMidiDatagram(datagram.data(), 1), "short received=1");
  Bytes empty = {10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(pv::consolesim::describeMidiDatagram(empty.data(), 10), "size=10 data=");
}

TEST(ConsoleSimOutput, ConsoleMessageLinesShowNameAndEveryValueByKind) {
  CNDKMessage copy(5);
  copy.Add(31ul);
  copy.Add(3ul);
  const std::uint8_t record[3] = {0x01, 0xFE, 0x00};
  copy.Add(record, 3);
  EXPECT_EQ(describe(copy), "LinkCopyData u32=31 u32=3 bytes[3]=01fe00");

  CNDKMessage entry(1);
  entry.Add(std::string("Dim \"A\"\\\n"));
  entry.Add(-7);
  entry.Add(0ul);
  EXPECT_EQ(describe(entry), "LinkPatchEntry text=\"Dim \\x22A\\x22\\x5c\\x0a\" i32=-7 u32=0");

  CNDKMessage start(0);
  EXPECT_EQ(describe(start), "LinkStartPatch");
  CNDKMessage unknown(42);
  EXPECT_EQ(describe(unknown), "id=42");
  EXPECT_EQ(pv::consolesim::linkMessageName(4), "LinkPatchCount");
  EXPECT_EQ(pv::consolesim::linkMessageName(-1), "id=-1");
}

TEST(HostSimArguments, HexBytesInWordsOrRuns) {
  using pv::tools::parseHexWords;
  EXPECT_EQ(parseHexWords({"90", "3c", "7f"}), (Bytes{0x90, 0x3C, 0x7F}));
  EXPECT_EQ(parseHexWords({"903C7F"}), (Bytes{0x90, 0x3C, 0x7F}));
  EXPECT_EQ(parseHexWords({"0x90", "3c7f"}), (Bytes{0x90, 0x3C, 0x7F}));
  EXPECT_FALSE(parseHexWords({"903"}));
  EXPECT_FALSE(parseHexWords({"9g"}));
  EXPECT_FALSE(parseHexWords({"0x"}));
  EXPECT_EQ(pv::tools::hexBytes(Bytes{0x00, 0xAB}.data(), 2, " "), "00 ab");
}

}  // namespace
