// The blind auto-focus run through PvHalcyn's entry points: the datagram each
// FinishBlindAF sends to UDP 4352 of the console, read with the test's own
// decoder and checksum, and the auto-focus log as bytes.
#include <random>
#include <vector>

#include "autofocus/autofocus_driver.h"

namespace pvtest {
namespace {

using Item = PvBlindAFChannelItem;

// The third field is 0xAA in every item here, so only offset and level vary between tests. Level
// index = offset + start channel, counted from 1: offset 1 fills the first payload byte.
Item item(int offset, int level) {
  return Item{std::uint16_t(offset), std::uint8_t(level), 0xAA};
}

// One auto-focus datagram as it arrived.
struct FocusDatagram {
  Bytes bytes;
  // Two-byte header fields are little-endian: bytes 0x05, 0x01 at positions 2 and 3 read as
  // sequence 0x0105. Every accessor needs at least 24 bytes, which arrived() ensures.
  unsigned sequence() const { return bytes[2] | (bytes[3] << 8); }
  // Byte 5 is 1 for escape-coded payloads; a plain payload carries 0 there.
  bool encoded() const { return bytes[5] == 1; }
  unsigned length() const { return bytes[6] | (bytes[7] << 8); }
  unsigned port() const { return bytes[9]; }
  unsigned checksum() const { return bytes[21] | (bytes[22] << 8); }
  Bytes payload() const { return Bytes(bytes.begin() + 24, bytes.end()); }

  // The 512 levels it carries.
  std::optional<Bytes> levels() const {
    Bytes data = payload();
    // A plain payload already holds one byte per channel. Padding it to 512 lets both forms be
    // compared with the same 512-level vector.
    if (!encoded()) {
      data.resize(512, 0);
      return data;
    }
    // Empty when the payload is not a whole sequence of codes or would write past channel 512, so
    // a malformed datagram never equals an expected level vector.
    return decodeFocusData(data, 512);
  }
};

// Fixed fields, length and checksum of every datagram.
void expectWellFormed(const FocusDatagram& d) {
  // ASSERT here leaves only this helper and the caller goes on. That is why arrived() substitutes
  // a 24-byte buffer rather than an empty one.
  ASSERT_GE(d.bytes.size(), 24u);
  EXPECT_EQ(d.bytes[0], 0x00);
  EXPECT_EQ(d.bytes[1], 0x11);
  EXPECT_EQ(d.bytes[4], 0);
  EXPECT_EQ(d.bytes[8], 0);
  EXPECT_EQ(d.bytes[10], 0xFF);
  for (int i = 11; i <= 20; ++i)
    EXPECT_EQ(d.bytes[std::size_t(i)], 0) << "byte " << i;
  EXPECT_EQ(d.bytes[23], 0);
  // The length field counts only the payload after the 24-byte header.
  EXPECT_EQ(d.bytes.size(), 24u + d.length());
  // An encoded payload must stay below 512 bytes; a plain one is exactly 512, one per channel.
  if (d.encoded()) {
    EXPECT_LT(d.length(), 512u);
  } else {
    EXPECT_EQ(d.length(), 512u);
  }
  Bytes payload = d.payload();
  // Worked example: payload FE 03 09 adds the word 0x03FE and the odd last byte 0x09, giving
  // 0x0407.
  EXPECT_EQ(d.checksum(), focusChecksumOf(payload.data(), payload.size()));
}

class BlindAF : public AutoFocusDriverTest {
 protected:
  void SetUp() override {
    AutoFocusDriverTest::SetUp();
    // The console sits on 127.0.0.20. The handle that bind() returns is what every blind
    // auto-focus entry point below is given to reach it.
    console = std::make_unique<FocusConsole>(20);
    handle = bind(*console);
  }

  // One run: the items in one batch on `port`, then FinishBlindAF.
  FocusDatagram run(const std::vector<Item>& items, int port = 0) {
    StartBlindAF(handle);
    SetBlindAFChannelData(handle, port, int(items.size()), items.data());
    // The run is observed only through the datagram it sends; FinishBlindAF itself just returns 0.
    EXPECT_EQ(FinishBlindAF(handle), 0);
    return arrived(*console);
  }

  FocusDatagram arrived(const FocusConsole& at) {
    auto bytes = at.receive();
    EXPECT_TRUE(bytes) << "no auto-focus datagram";
    // On a timeout the test has already failed; the 24 zero bytes keep the accessors in range for
    // the checks that follow.
    FocusDatagram d{bytes.value_or(Bytes(24, 0))};
    expectWellFormed(d);
    return d;
  }

  std::unique_ptr<FocusConsole> console;
  int handle = 0;
};

TEST_F(BlindAF, ARunArrivesAsOneEncodedDatagramWithItsHeader) {
  // Channels 1 to 3 are zero, coded as 0xFE 0x03, then the literal 9 for channel 4. Port 0x0103
  // goes out as its low byte 0x03.
  FocusDatagram d = run({item(4, 9)}, 0x0103);
  EXPECT_TRUE(d.encoded());
  EXPECT_EQ(d.payload(), (Bytes{0xFE, 0x03, 0x09}));
  EXPECT_EQ(d.port(), 0x03u);  // the low byte of the port
  EXPECT_EQ(d.sequence(), 0u);
  EXPECT_EQ(d.checksum(), 0x03FEu + 0x09u);
}

TEST_F(BlindAF, PayloadsOfTheEdgeCases) {
  struct Case {
    std::vector<Item> items;
    Bytes payload;
  };
  // Worked codes: channel 2 needs one zero, written as literal 0x00. Level 0xFE becomes 0xFE 0xFF.
  // Channel 301 follows 300 zeros, coded 0xFE 0x01 0x2D (255 + 45). Channel 512 follows 510 zeros
  // as 0xFE 0x01 0xFF plus a single 0x00. Trailing zeros are never written.
  std::vector<Case> cases = {
      {{}, {}},  // all levels 0: nothing but the header
      {{item(2, 7)}, {0x00, 0x07}},
      {{item(1, 0xFE)}, {0xFE, 0xFF}},
      {{item(301, 1)}, {0xFE, 0x01, 0x2D, 0x01}},
      {{item(512, 1)}, {0xFE, 0x01, 0xFF, 0x00, 0x01}},  // 511 zeros
      {{item(1, 5), item(4, 0), item(1, 6)}, {0x06}},    // later items overwrite
      {{item(600, 5), item(1024, 5)}, {}},               // stored, but beyond 512
  };
  // The sequence starts at 0 and rises by one per datagram, so case k arrives with sequence k.
  unsigned expectedSequence = 0;
  for (const auto& c : cases) {
    FocusDatagram d = run(c.items);
    EXPECT_TRUE(d.encoded());
    EXPECT_EQ(d.payload(), c.payload) << "case " << expectedSequence;
    EXPECT_EQ(d.sequence(), expectedSequence++);
  }
  // The eighth run has no levels, so its datagram is only the 24-byte header.
  EXPECT_EQ(run({}).bytes.size(), 24u);
}

TEST_F(BlindAF, StartChannelAppliesAfterItIsSetUntilTheRunEnds) {
  StartBlindAF(handle);
  Item before = item(5, 1);
  SetBlindAFChannelData(handle, 0, 1, &before);
  // Only items stored after this call are shifted: offset 0 becomes channel 100, while the earlier
  // item stays at channel 5.
  SendStartChannel(handle, 0, 100);
  Item after = item(0, 255);
  SetBlindAFChannelData(handle, 0, 1, &after);
  FinishBlindAF(handle);
  Bytes expected(512, 0);
  expected[4] = 1;     // channel 5
  expected[99] = 255;  // channel 100
  EXPECT_EQ(arrived(*console).levels(), expected);

  // FinishBlindAF cleared the levels and the start channel.
  EXPECT_EQ(run({item(5, 3)}).payload(), (Bytes{0xFE, 0x04, 0x03}));

  // A start channel of 0 or below adds nothing.
  SendStartChannel(handle, 0, -7);
  // The start channel adds nothing, so item 1 lands on channel 1: no leading zeros, just the
  // literal 9.
  EXPECT_EQ(run({item(1, 9)}).payload(), (Bytes{0x09}));
}

TEST_F(BlindAF, LevelsOfSeveralBatchesGoOutOnceWithTheLastPort) {
  StartBlindAF(handle);
  Item first[] = {item(1, 10), item(2, 20)};
  Item second[] = {item(2, 30), item(3, 40)};
  SetBlindAFChannelData(handle, 2, 2, first);
  SetBlindAFChannelData(handle, 7, 2, second);
  SendSpot(handle, 9, 12);
  FinishBlindAF(handle);
  FocusDatagram d = arrived(*console);
  // Channel 2 holds 30 because the second batch overwrote 20; SendSpot changed no level.
  EXPECT_EQ(d.payload(), (Bytes{10, 30, 40}));
  // The port of the last SetBlindAFChannelData call (7, not 2) is the one sent.
  EXPECT_EQ(d.port(), 7u);
  EXPECT_FALSE(console->receive(200)) << "one datagram per run";
}

TEST_F(BlindAF, ChannelsOutsideTheLevelsAreLoggedAndIgnored) {
  SendStartChannel(handle, 0, 0x7FFFFFFF);  // offset + start would overflow 32 bits
  Item far[] = {item(65535, 1), item(1, 2)};
  SetBlindAFChannelData(handle, 0, 2, far);
  SendStartChannel(handle, 0, 1000);
  Item beyond[] = {item(24, 3), item(25, 4), item(0, 5)};  // 1024, 1025, 1000
  SetBlindAFChannelData(handle, 0, 3, beyond);
  // This finish also clears the levels and the start channel, so the later run of channel 2 is not
  // shifted by 1000.
  FinishBlindAF(handle);
  FocusDatagram d = arrived(*console);
  EXPECT_EQ(d.payload(), Bytes{});  // 1000 and 1024 are stored but not sent
  std::string log = focusLog();
  // Items are logged by their raw offset, so channel 1025 appears as offset 25.
  EXPECT_NE(log.find("SendAFDMX:  channel offset =65535, level=1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("SendAFDMX:  channel offset =25, level=4\n"), std::string::npos) << log;

  // Nothing stayed behind from the ignored channels.
  EXPECT_EQ(run({item(2, 8)}).payload(), (Bytes{0x00, 0x08}));
}

TEST_F(BlindAF, NegativeOrZeroCountStoresNothing) {
  Item one = item(1, 9);
  SetBlindAFChannelData(handle, 4, 0, &one);
  SetBlindAFChannelData(handle, 5, -3, &one);
  SetBlindAFChannelData(handle, 6, 2, nullptr);
  FinishBlindAF(handle);
  FocusDatagram d = arrived(*console);
  EXPECT_EQ(d.payload(), Bytes{});
  // The port is taken even from calls that store nothing: the last call, with a null item pointer,
  // leaves port 6.
  EXPECT_EQ(d.port(), 6u);
}

TEST_F(BlindAF, SequenceNumbersFollowEachOtherAcrossConsoles) {
  FocusConsole second(21);
  int secondHandle = bind(second);
  std::vector<unsigned> sequences;
  for (int i = 0; i < 4; ++i) {
    bool toSecond = i % 2 == 1;
    Item one = item(1, 1);
    // No StartBlindAF precedes these runs; Set and Finish alone produce a datagram.
    SetBlindAFChannelData(toSecond ? secondHandle : handle, 0, 1, &one);
    FinishBlindAF(toSecond ? secondHandle : handle);
    // Both consoles draw on one counter, so the numbers run 0, 1, 2, 3 alternately across them.
    sequences.push_back(arrived(toSecond ? second : *console).sequence());
  }
  EXPECT_EQ(sequences, (std::vector<unsigned>{0, 1, 2, 3}));
  // Only the low 16 bits of the handle name the console.
  FinishBlindAF(handle | 0x50000);
  // The handle with 0x50000 in its upper bits still reaches the first console and takes the next
  // number, 4.
  EXPECT_EQ(arrived(*console).sequence(), 4u);
}

TEST_F(BlindAF, AHandleThatNamesNoBoundConsoleSendsNothing) {
  FocusConsole released(22);
  int releasedHandle = bind(released);
  driver->Disconnect(releasedHandle);
  Item one = item(1, 1);
  // -1 and 0xFFFF both have low 16 bits 0xFFFF, which FinishBlindAF logs in decimal as 65535.
  for (int stray : {releasedHandle, 7, 19, 20, 0xFFFF, -1}) {
    SetBlindAFChannelData(stray, 0, 1, &one);
    EXPECT_EQ(FinishBlindAF(stray), 0);
  }
  EXPECT_FALSE(released.receive(300));
  EXPECT_FALSE(console->receive(100));
  // The runs were logged; no sequence number was used up.
  EXPECT_NE(focusLog().find("FinishBlindAF: Hdl=65535\n"), std::string::npos);
  EXPECT_EQ(run({item(1, 1)}).sequence(), 0u);
}

TEST_F(BlindAF, EncodedDataThatWouldReach512BytesGoPlain) {
  std::vector<Item> items;
  for (int channel = 1; channel <= 511; ++channel)
    items.push_back(item(channel, channel % 200 + 1));  // never 0 or 0xFE
  FocusDatagram longest = run(items);
  EXPECT_TRUE(longest.encoded());
  // 511 literals, one per channel, stay one byte under 512, so this is the longest encoded form.
  EXPECT_EQ(longest.length(), 511u);

  // A 512th literal would bring the code to 512 bytes, so the driver sends the 512 levels plain
  // instead.
  items.push_back(item(512, 3));
  FocusDatagram plain = run(items);
  EXPECT_FALSE(plain.encoded());
  EXPECT_EQ(plain.bytes[5], 0);
  ASSERT_EQ(plain.length(), 512u);
  for (int channel = 1; channel <= 512; ++channel)
    ASSERT_EQ(plain.payload()[std::size_t(channel - 1)], channel == 512 ? 3 : channel % 200 + 1);

  // 300 levels of 0xFE would take 600 bytes encoded.
  std::vector<Item> escapes;
  // Only offsets 1, 3, ..., 511 fall within 512 channels. Those 256 levels of 0xFE, each but the
  // last followed by one zero, take 255 × 3 + 2 = 767 bytes encoded.
  for (int channel = 1; channel <= 300; ++channel)
    escapes.push_back(item(channel * 2 - 1, 0xFE));  // 0xFE and a single zero: 3 bytes each
  FocusDatagram mostlyEscapes = run(escapes);
  EXPECT_FALSE(mostlyEscapes.encoded());
  Bytes expected(512, 0);
  for (int channel = 1; channel <= 300 && channel * 2 - 1 <= 512; ++channel)
    expected[std::size_t(channel * 2 - 2)] = 0xFE;
  EXPECT_EQ(mostlyEscapes.levels(), expected);
}

TEST_F(BlindAF, TheDriversOwnReceiverReadsEncodedAndPlainDatagrams) {
  // The console plays back what it received as DMX: the receiver of the same
  // driver must read the same levels from either form.
  std::vector<Item> sparse = {item(3, 0xFE), item(300, 44), item(512, 1)};
  std::vector<Item> dense;
  for (int channel = 1; channel <= 512; ++channel)
    dense.push_back(item(channel, (channel * 7) % 255 + 1));
  int port = 0;
  // The sparse list goes out encoded and is played back on port 0. The dense one, 512 non-zero
  // levels, goes out plain and is played back on port 1.
  for (const auto* items : {&sparse, &dense}) {
    FocusDatagram d = run(*items);
    EXPECT_EQ(d.encoded(), items == &sparse);
    auto expected = d.levels();
    ASSERT_TRUE(expected);
    // Feeding the datagram back to the driver's receiver lets GetChannel show what the driver
    // decoded. The expected levels come from the test's own decoder.
    console->sendRaw(port, d.bytes);
    auto stored = [&] {
      for (int channel = 0; channel < 512; ++channel) {
        if (driver->GetChannel(handle, port, channel) != (*expected)[std::size_t(channel)])
          return false;
      }
      return true;
    };
    EXPECT_TRUE(eventually(stored)) << "port " << port;
    ++port;
  }
}

TEST_F(BlindAF, RandomLevelPatternsArriveWhole) {
  // A fixed seed, so every run of the test draws the same 150 patterns.
  std::mt19937 random(4352);
  for (int round = 0; round < 150; ++round) {
    // Each round draws its own share of zero channels, so rounds range from dense patterns to
    // sparse ones.
    double zeroShare = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    std::bernoulli_distribution zero(zeroShare);
    std::bernoulli_distribution escape(0.05);
    Bytes levels(512, 0);
    std::vector<Item> items;
    for (int channel = 1; channel <= 512; ++channel) {
      if (zero(random))
        continue;
      // About one level in twenty is forced to 0xFE, the escape byte, which costs two bytes when
      // encoded.
      auto level = escape(random) ? 0xFE : std::uniform_int_distribution<int>(1, 255)(random);
      levels[std::size_t(channel - 1)] = std::uint8_t(level);
      items.push_back(item(channel, level));
    }
    FocusDatagram d = run(items);
    EXPECT_EQ(d.levels(), levels) << "round " << round;
    // Plain only when the code could not stay below 512 bytes.
    if (d.encoded()) {
      // encodedLengthBound is an upper limit, so an encoded datagram may be shorter than the bound
      // but never longer.
      EXPECT_LE(d.length(), encodedLengthBound(levels)) << "round " << round;
    } else {
      EXPECT_GE(encodedLengthBound(levels), 512u) << "round " << round;
    }
  }
}

TEST_F(BlindAF, EveryCallIsLoggedExactly) {
  // The log shows Hdl=0 for this handle with 0x30000 added, so Start and Finish log only its low
  // 16 bits. SendSpot and SendStartChannel print their handles in hex: 0x1a as 1a.
  StartBlindAF(handle | 0x30000);
  SendSpot(0x1a, 2, 12);
  SendStartChannel(0x1b, 3, 101);
  Item items[] = {item(0, 255), item(7, 0)};
  // Port -4 is logged as given, and the level-0 item is logged like any other.
  SetBlindAFChannelData(handle, -4, 2, items);
  FinishBlindAF(handle);
  arrived(*console);
  EXPECT_EQ(focusLog(),
            "====Sending Blind AF DMX data======\n"
            "StartBlindAF: Hdl=0\n"
            "Hdl=1a, Port =2 Spot = 12 \n"
            "Hdl=1b, Port =3 StartChannel = 101 \n"
            "Hdl=0, Port =-4\n"
            "SendAFDMX:  channel offset =0, level=255\n"
            "SendAFDMX:  channel offset =7, level=0\n"
            "FinishBlindAF: Hdl=0\n"
            "=================================\n");
  // ClearBlindAF empties the log but leaves the file in place.
  EXPECT_EQ(ClearBlindAF(), 0);
  EXPECT_TRUE(std::filesystem::exists(root.file("drive_c/PvDorvatine_AutoFocus.log")));
  EXPECT_EQ(focusLog(), "");
}

TEST_F(BlindAF, ALogThatCannotBeOpenedIsSkippedAndTheRunGoesOn) {
  // A directory at the log's path makes opening the log fail.
  std::filesystem::create_directories(root.file("drive_c/PvDorvatine_AutoFocus.log"));
  FocusDatagram d = run({item(1, 1)});
  EXPECT_EQ(d.payload(), (Bytes{0x01}));
  // ClearBlindAF leaves whatever stands at the log path; here the directory survives.
  ClearBlindAF();
  EXPECT_TRUE(std::filesystem::is_directory(root.file("drive_c/PvDorvatine_AutoFocus.log")));
}

}  // namespace
}  // namespace pvtest
