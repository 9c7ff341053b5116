// The lines console-sim prints for auto-focus datagrams and for selection
// records over the console connection.
#include <gtest/gtest.h>

#include <algorithm>

#include "ndk/ndk_frame.h"
#include "ndk/ndk_message.h"
#include "tools/console-sim/focus_listener.h"
#include "tools/console-sim/link_format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lays out the 24-byte header the describer reads, then the payload: byte 2 shows as seq, byte 9
// as port, byte 5 as encoded (1) or plain, bytes 6-7 hold the payload length and bytes 21-22 the
// sent checksum, each low byte first.
Bytes focusDatagram(const Bytes& payload, bool encoded, unsigned checksum) {
  Bytes d(24 + payload.size(), 0);
  d[1] = 0x11;
  d[2] = 5;
  d[5] = encoded ? 1 : 0;
  d[6] = std::uint8_t(payload.size());
  d[7] = std::uint8_t(payload.size() >> 8);
  d[9] = 3;
  d[10] = 0xFF;
  d[21] = std::uint8_t(checksum);
  d[22] = std::uint8_t(checksum >> 8);
  std::copy(payload.begin(), payload.end(), d.begin() + 24);
  return d;
}

std::string describe(const Bytes& d) {
  return pv::consolesim::describeFocusDatagram(d.data(), int(d.size()));
}

// The data checksum adds the payload as 16-bit words, low byte first, keeping 16 bits: 0x03FE +
// 0xFE09 + 0xFF = 0x10306 is sent as 0x0306 and reads ok. Levels are channel:value from channel 1
// with zeros left out, so plain {0, 7} gives 2:7.
TEST(ConsoleSimFocus, DatagramLinesShowHeaderChecksumAndNonZeroLevels) {
  EXPECT_EQ(describe(focusDatagram({0xFE, 0x03, 0x09, 0xFE, 0xFF}, true, 0x03FE + 0xFE09 + 0xFF)),
            "seq=5 port=3 encoded length=5 checksum=ok levels=4:9 5:254");
  EXPECT_EQ(describe(focusDatagram({}, true, 0)),
            "seq=5 port=3 encoded length=0 checksum=ok levels=");
  EXPECT_EQ(describe(focusDatagram({0, 7}, false, 0x0700)),
            "seq=5 port=3 plain length=2 checksum=ok levels=2:7");
  EXPECT_EQ(describe(focusDatagram({0x01}, true, 2)),
            "seq=5 port=3 encoded length=1 checksum=bad(sent=0x0002,data=0x0001) levels=1:1");
  // The header promises 2 bytes but one is dropped, so the line shows received=25 (24 + 1) and
  // sums only the byte that arrived: 0x0001 against the sent 0x0201.
  Bytes cut = focusDatagram({0x01, 0x02}, false, 0x0201);
  cut.pop_back();
  EXPECT_EQ(describe(cut),
            "seq=5 port=3 plain length=2 received=25 checksum=bad(sent=0x0201,"
            "data=0x0001) levels=1:1");
  // Ten bytes cannot hold the 24-byte header, so only the received count is shown.
  EXPECT_EQ(describe(Bytes(10, 0)), "short received=10");
}

TEST(ConsoleSimFocus, SelectionRecordsOverTheConnectionShowTheirRanges) {
  Bytes record(30, 0);
  record[0] = 1;
  record[4] = 1;
  record[20] = 1;
  record[24] = 1, record[26] = 5, record[28] = 7;
  CNDKMessage message(5);
  message.Add(31ul);
  message.Add(30ul);
  message.Add(record.data(), 30);
  Bytes frame = message.Frame();
  ndk::Frame decoded;
  std::size_t used = 0;
  ASSERT_EQ(ndk::decodeFrame(frame.data(), frame.size(), decoded, used),
            ndk::DecodeResult::kComplete);
  std::string line = pv::consolesim::describeFrame(decoded);
  // Only the text from " CopySelection" on is compared; what describeFrame writes before it is not
  // checked.
  EXPECT_EQ(line.substr(line.find(" CopySelection")),
            " CopySelection type=1 command=1 ranges=1 5-7/set1");
}

}  // namespace
