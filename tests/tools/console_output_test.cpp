// The lines console-sim prints for MIDI datagrams and console messages, and
// host-sim's reading of hex bytes: scripts and tests rely on both.
#include <gtest/gtest.h>

#include <vector>

#include "ndk/ndk_frame.h"
#include "ndk/ndk_message.h"
#include "tools/common/hex_text.h"
#include "tools/console-sim/link_format.h"
#include "tools/console-sim/midi_listener.h"
#include "tools/console-sim/window_player.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns the message into its wire frame, decodes it back, and checks that it is one complete frame
// with nothing left over. The text therefore shows what a console would receive, not the message
// object.
std::string describe(CNDKMessage& message) {
  Bytes frame = message.Frame();
  ndk::Frame decoded;
  std::size_t consumed = 0;
  EXPECT_EQ(ndk::decodeFrame(frame.data(), frame.size(), decoded, consumed),
            ndk::DecodeResult::kComplete);
  EXPECT_EQ(consumed, frame.size());
  return pv::consolesim::describeFrame(decoded);
}

// Byte 0 is the size field and bytes 1-9 are zero, so the MIDI bytes start at 10: 10 header bytes
// plus 3 MIDI bytes make 13.
TEST(ConsoleSimOutput, MidiDatagramLine) {
  Bytes datagram = {13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x3C, 0x7F};
  EXPECT_EQ(pv::consolesim::describeMidiDatagram(datagram.data(), 13), "size=13 data=90 3c 7f");
  // A size field that disagrees with what arrived is shown, not hidden.
  datagram[0] = 20;
  EXPECT_EQ(pv::consolesim::describeMidiDatagram(datagram.data(), 13),
            "size=20 data=90 3c 7f received=13");
  // One byte is too few for the header, so only the received count is shown.
  EXPECT_EQ(pv::consolesim::describeMidiDatagram(datagram.data(), 1), "short received=1");
  Bytes empty = {10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(pv::consolesim::describeMidiDatagram(empty.data(), 10), "size=10 data=");
}

// Ids 0, 1, 4 and 5 have names, and any other id shows as id=N. Each value is shown with its kind,
// and bytes are shown as hex.
TEST(ConsoleSimOutput, ConsoleMessageLinesShowNameAndEveryValueByKind) {
  CNDKMessage copy(5);
  copy.Add(31ul);
  copy.Add(3ul);
  const std::uint8_t record[3] = {0x01, 0xFE, 0x00};
  copy.Add(record, 3);
  EXPECT_EQ(describe(copy), "LinkCopyData u32=31 u32=3 bytes[3]=01fe00");

  CNDKMessage entry(1);
  // In text, the quote, the backslash and the newline come out as \x22, \x5c and \x0a, so each
  // message stays on one line.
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

// Words may be single bytes or runs, with an optional 0x. An odd digit count, a non-hex digit or a
// bare 0x refuses the whole input.
TEST(HostSimArguments, HexBytesInWordsOrRuns) {
  using pv::tools::parseHexWords;
  EXPECT_EQ(parseHexWords({"90", "3c", "7f"}), (Bytes{0x90, 0x3C, 0x7F}));
  EXPECT_EQ(parseHexWords({"903C7F"}), (Bytes{0x90, 0x3C, 0x7F}));
  EXPECT_EQ(parseHexWords({"0x90", "3c7f"}), (Bytes{0x90, 0x3C, 0x7F}));
  EXPECT_FALSE(parseHexWords({"903"}));
  EXPECT_FALSE(parseHexWords({"9g"}));
  EXPECT_FALSE(parseHexWords({"0x"}));
  // One argument as cmd passes a quoted message; blanks alone are no message.
  EXPECT_EQ(parseHexWords({" 90 3c\t7f "}), (Bytes{0x90, 0x3C, 0x7F}));
  // Blanks inside one argument split it, and the pieces join the next argument's bytes.
  EXPECT_EQ(parseHexWords({"0x90 3c", "7f"}), (Bytes{0x90, 0x3C, 0x7F}));
  EXPECT_FALSE(parseHexWords({"  "}));
  EXPECT_FALSE(parseHexWords({"90 3"}));
  EXPECT_EQ(pv::tools::hexBytes(Bytes{0x00, 0xAB}.data(), 2, " "), "00 ab");
}

}  // namespace

namespace {

// The expected text gives the layout. Byte 0 is the type, byte 4 the command and byte 20 the range
// count. The first range has set 1 at 24, first 3 at 26 and last 5 at 28. The second has set 0,
// left as zero, with 9 at 34 and 36.
TEST(ConsoleSimWindows, PrintsCopyDataMessagesDecoded) {
  pv::platform::CopyDataMessage done{25, {}};
  EXPECT_EQ(pv::consolesim::copyDataLine("RTInterface", done),
            "window RTInterface dwData=25 cbData=0 CopyPatchDone");
  // Type 1, command 1, two ranges: 3-5 of set type 1 and 9-9 of set type 0.
  std::vector<unsigned char> record(22 + 16, 0);
  record[0] = 1;
  record[4] = 1;
  record[20] = 2;
  record[24] = 1, record[26] = 3, record[28] = 5;
  record[34] = 9, record[36] = 9;
  pv::platform::CopyDataMessage selection{31, record};
  EXPECT_EQ(pv::consolesim::copyDataLine("RTInterface", selection),
            "window RTInterface dwData=31 cbData=38 CopySelection type=1 command=1 ranges=2 "
            "3-5/set1 9-9/set0");
  // Cutting the data to 30 bytes keeps the count at 2 but leaves too little for both ranges, so
  // the line reports "cut short".
  selection.data.resize(30);  // a count beyond the record
  EXPECT_NE(pv::consolesim::copyDataLine("RTInterface", selection).find("cut short"),
            std::string::npos);
}

}  // namespace
