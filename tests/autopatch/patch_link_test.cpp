// The link route of the patch download: the console software is played by a
// TCP listener on 127.0.0.20:1100, whose frames the test decodes itself; and
// downloads that mix the two routes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "autopatch/patch_driver.h"
#include "support/loopback.h"
#include "support/tcp_listener.h"

namespace pvtest {
namespace {

// One decoded console message: its identifier and its values as text
// ("i32=5", "u32=7", "text=abc", "bytes=<hex>").
struct Message {
  std::int32_t id = -1;
  std::vector<std::string> values;
};

// Reads four bytes low first: 05 00 00 00 gives 5. The top byte is widened to 32 bits before its
// shift, so that shift is done unsigned.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// Two lowercase digits per byte, high nibble first: 0x1F gives 1f.
std::string hex(const Bytes& b, std::size_t at, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = at; i < at + n; ++i) {
    text += digits[b[i] >> 4];
    text += digits[b[i] & 15];
  }
  return text;
}

// The frame body after its byte count: identifier, value count, values.
std::optional<Message> decodeBody(const Bytes& body) {
  // Eight bytes are the least a body can hold: the identifier and the value count.
  if (body.size() < 8)
    return std::nullopt;
  Message message;
  message.id = static_cast<std::int32_t>(le32(body, 0));
  std::uint32_t count = le32(body, 4);
  std::size_t at = 8;
  for (std::uint32_t v = 0; v < count; ++v) {
    // Each value takes a kind byte and a 4-byte word; a body that ends inside one is rejected.
    if (at + 5 > body.size())
      return std::nullopt;
    std::uint8_t kind = body[at++];
    std::uint32_t word = le32(body, at);
    at += 4;
    if (kind == 1) {
      message.values.push_back("i32=" + std::to_string(static_cast<std::int32_t>(word)));
    } else if (kind == 2) {
      message.values.push_back("u32=" + std::to_string(word));
    } else if ((kind == 3 || kind == 4) && at + word <= body.size()) {
      message.values.push_back(
          kind == 3 ? "text=" + std::string(body.begin() + at, body.begin() + at + word)
                    : "bytes=" + hex(body, at, word));
      at += word;
    } else {
      return std::nullopt;
    }
  }
  // Bytes left over after the last value also reject the body, so each frame is matched in full.
  if (at != body.size())
    return std::nullopt;
  return message;
}

// The console software on TCP 1100 of one loopback address.
class ConsoleSoftware {
 public:
  // listenTcp gets the last part of 127.0.0.<host>; port 1100 is where the driver's link connects.
  explicit ConsoleSoftware(unsigned host) : listener_(listenTcp(host, 1100)) {}
  ~ConsoleSoftware() {
    if (peer_ >= 0)
      ::close(peer_);
    ::close(listener_);
  }

  // The next message, waiting at most `timeoutMs`.
  std::optional<Message> next(int timeoutMs = 2000) {
    // The first call accepts the single connection once the listener is readable; later calls keep
    // reading from that peer.
    if (peer_ < 0 && !waitReadable(listener_, timeoutMs))
      return std::nullopt;
    if (peer_ < 0)
      peer_ = ::accept(listener_, nullptr, nullptr);
    // Each frame is a 4-byte little-endian body length, then the body.
    Bytes size(4);
    if (!readExactly(size, timeoutMs))
      return std::nullopt;
    Bytes body(le32(size, 0));
    if (!readExactly(body, timeoutMs))
      return std::nullopt;
    return decodeBody(body);
  }

  // Every message until none arrives for `quietMs`.
  std::vector<Message> drain(int quietMs = 300) {
    std::vector<Message> messages;
    while (auto message = next(quietMs))
      messages.push_back(*message);
    return messages;
  }

 private:
  static bool waitReadable(int socket, int timeoutMs) {
    pollfd ready{socket, POLLIN, 0};
    // True only when poll reports the socket ready; a timeout or an error gives false.
    return ::poll(&ready, 1, timeoutMs) == 1;
  }
  bool readExactly(Bytes& out, int timeoutMs) {
    std::size_t got = 0;
    // recv may return less than asked, so it loops; a return of 0 (peer closed) or an error gives
    // false.
    while (got < out.size()) {
      if (!waitReadable(peer_, timeoutMs))
        return false;
      ssize_t n = ::recv(peer_, out.data() + got, out.size() - got, 0);
      if (n <= 0)
        return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  int listener_ = -1;
  int peer_ = -1;
};

// The value a part is expected to arrive as: its four fields as 32-bit little-endian words, so
// partHex(-1, 15, 511, 40) starts ffffffff0f000000ff010000.
std::string partHex(int ctrl, int port, int dmx, int count) {
  Bytes bytes;
  for (int value : {ctrl, port, dmx, count}) {
    auto word = static_cast<std::uint32_t>(value);
    for (int b = 0; b < 4; ++b)
      bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
  }
  return "bytes=" + hex(bytes, 0, 16);
}

class LinkPatch : public PatchDriverTest {
 protected:
  // Binds a console at 127.0.0.<host>; the link opens when its console
  // software (or one at 127.0.0.1) listens.
  int connect(unsigned host) { return bind(Console(host)); }

  using Ids = std::vector<std::int32_t>;
  static Ids ids(const std::vector<Message>& messages) {
    Ids result;
    for (const auto& m : messages)
      result.push_back(m.id);
    return result;
  }
};

TEST_F(LinkPatch, DownloadSendsTheEntriesInOrderWithEveryPart) {
  ConsoleSoftware software(20);
  int handle = connect(20);
  StartPatch(handle);
  send("Spot 575", 12, {{0, 0, 10, 16}, {0, 1, 0, 2}, {-1, 15, 511, 40}});
  send("", 0, {{5, 0, 4, 1}});
  send("", 0, {{2, 0, 1, 1}});
  FinishPatch(handle);
  ClearPatch();
  std::vector<Message> messages = software.drain();
  // Start sends 0; the finish sends the count (4), one 1 per entry, then 2; ClearPatch sends 3.
  // The entries arrive sorted, the untyped ones by control channel (2 before 5), then the typed
  // one, not in the order sent.
  ASSERT_EQ(ids(messages), (Ids{0, 4, 1, 1, 1, 2, 3}));
  EXPECT_TRUE(messages[0].values.empty());
  // The count is of entries, not parts: three entries holding five parts give i32=3.
  EXPECT_EQ(messages[1].values, std::vector<std::string>{"i32=3"});
  EXPECT_EQ(messages[2].values,
            (std::vector<std::string>{"text=", "i32=0", "i32=1", partHex(2, 0, 1, 1)}));
  EXPECT_EQ(messages[3].values,
            (std::vector<std::string>{"text=", "i32=0", "i32=1", partHex(5, 0, 4, 1)}));
  // An entry carries its type text, its spot, its part count and one bytes value per part.
  EXPECT_EQ(messages[4].values,
            (std::vector<std::string>{"text=Spot 575", "i32=12", "i32=3", partHex(0, 0, 10, 16),
                                      partHex(0, 1, 0, 2), partHex(-1, 15, 511, 40)}));
  EXPECT_TRUE(messages[5].values.empty());
  EXPECT_TRUE(messages[6].values.empty());
  // Nothing of the local route: no log, no tables, no message boxes.
  EXPECT_EQ(patchLog(), "");
  EXPECT_FALSE(std::filesystem::exists(root.file("drive_c/work/Fixture.csv")));
  EXPECT_EQ(messageBoxes(), "");
  driver->Disconnect(handle);
}

TEST_F(LinkPatch, EmptyDownloadSendsCountZeroAndFinish) {
  ConsoleSoftware software(20);
  int handle = connect(20);
  // With no StartPatch the finish still sends the count, 0 here, and then 2.
  FinishPatch(handle);
  std::vector<Message> messages = software.drain();
  ASSERT_EQ(ids(messages), (Ids{4, 2}));
  EXPECT_EQ(messages[0].values, std::vector<std::string>{"i32=0"});
  driver->Disconnect(handle);
}

TEST_F(LinkPatch, LocalStartThenLinkFinishSendsTheEntriesAndLeavesTheTablesOpen) {
  PlayedWindow rtInterface("RTInterface");
  StartPatch(0);  // no console bound: local, the tables are rewritten empty
  EXPECT_EQ(workFile("Fixture.csv"), tableText({kFixtureHeader}));
  send("", 0, {{5, 0, 4, 1}});
  ConsoleSoftware software(20);
  int handle = connect(20);
  // Finishing on the link sends the entries recorded since the local start; there is no 0 message
  // since the start went local.
  FinishPatch(handle);
  std::vector<Message> messages = software.drain();
  ASSERT_EQ(ids(messages), (Ids{4, 1, 2}));
  // The link finish adds nothing to the log and leaves the local tables and the window alone.
  EXPECT_EQ(patchLog(), "StartPatch: Hdl=0\n");
  EXPECT_EQ(workFile("Fixture.csv"), tableText({kFixtureHeader}));
  EXPECT_EQ(workFile("SetList.csv"), tableText({kSetListHeader}));
  EXPECT_EQ(rtInterface.received(), std::vector<std::uint32_t>{});
  driver->Disconnect(handle);
}

TEST_F(LinkPatch, LinkStartThenLocalFinishLogsTheEntriesAndWritesNothing) {
  PlayedWindow rtInterface("RTInterface");
  int handle = -1;
  {
    // The listener closes at the end of this block, so no console software listens for the next
    // bind.
    ConsoleSoftware software(20);
    handle = connect(20);
    StartPatch(handle);
    ASSERT_EQ(ids(software.drain()), (Ids{0}));
  }
  // A console without console software: the link's last open failed.
  int other = connect(30);
  send("", 0, {{5, 0, 4, 1}});
  // This local finish logs the entries and notifies RTInterface, yet writes no tables and makes no
  // scratch folder, since the start went over the link.
  FinishPatch(other);
  EXPECT_EQ(patchLog(),
            "SendPatch: Type=, Spot=0, NumParts=1\n"
            "  Part 0:  CtrlChan=5, PortNum=0, DMXChan=4, NumChans=1\n"
            "FinishPatch: Hdl=1\n");
  EXPECT_FALSE(std::filesystem::exists(root.file("drive_c/work/Fixture.csv")));
  EXPECT_EQ(rtInterface.received(), std::vector<std::uint32_t>{25});
  EXPECT_FALSE(unpackFolderExists());
  driver->Disconnect(other);
  driver->Disconnect(handle);
}

}  // namespace
}  // namespace pvtest
