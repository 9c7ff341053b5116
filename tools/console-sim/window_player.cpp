/*
 * Turns copy-data messages into one printed line each and runs one receiving thread per opened
 * window. open starts a thread that creates the window endpoint, reports through a promise whether
 * that worked, then receives and prints messages until stopping_ is set; the window is closed on
 * that same thread. The destructor sets stopping_ and joins every thread that open kept.
 * copyDataLine picks a decoding by dwData, and selectionText decodes the CopySelection record.
 */
#include "tools/console-sim/window_player.h"

#include <cstdint>
#include <future>

#include "platform/byte_order.h"
#include "tools/common/hex_text.h"
#include "tools/common/output.h"

namespace pv::consolesim {

// The record's header is 22 bytes: a little-endian 32-bit type at 0, a 32-bit command at 4 and a
// 16-bit range count at 20. Ranges of 8 bytes follow, each with its set type at +2, first spot at
// +4 and last spot at +6.
std::string selectionText(const std::vector<unsigned char>& d) {
  if (d.size() < 22)
    return " CopySelection (short record)";
  unsigned count = readLe16(d.data() + 20);
  std::string text = " CopySelection type=" + std::to_string(readLe32(d.data())) +
                     " command=" + std::to_string(readLe32(d.data() + 4)) +
                     " ranges=" + std::to_string(count);
  for (unsigned i = 0; i < count; ++i) {
    // Range i starts at 22 + 8*i. With count 2 the record needs 38 bytes; a 30-byte record prints
    // the first range and then " (record cut short)".
    std::size_t at = 22 + 8 * std::size_t(i);
    if (at + 8 > d.size())
      return text + " (record cut short)";
    const unsigned char* range = d.data() + at;
    text += " " + std::to_string(readLe16(range + 4)) + "-" + std::to_string(readLe16(range + 6)) +
            "/set" + std::to_string(readLe16(range + 2));
  }
  return text;
}

std::string copyDataLine(const std::string& name, const platform::CopyDataMessage& message) {
  std::string line = "window " + name + " dwData=" + std::to_string(message.dwData) +
                     " cbData=" + std::to_string(message.data.size());
  // Only dwData 31 has its payload decoded; 25 and 41 are named without their bytes, and any other
  // value is shown as hex bytes separated by spaces.
  switch (message.dwData) {
    case 25:
      return line + " CopyPatchDone";
    case 41:
      return line + " CopyBrowserPatchDone";
    case 31:
      return line + selectionText(message.data);
    default:
      return line + " data=" + tools::hexBytes(message.data.data(), message.data.size(), " ");
  }
}

bool WindowPlayer::open(const std::string& name) {
  // Only the thread that created a window takes its messages (on Windows its
  // message pump dispatches them, and only it can destroy the window), so the
  // thread that receives creates and closes it.
  std::promise<bool> created;
  std::future<bool> opened = created.get_future();
  // The promise is moved into the thread, and the lambda is mutable so that set_value can be
  // called on that moved copy.
  std::thread thread([this, name, created = std::move(created)]() mutable {
    platform::WindowEndpoint* endpoint = nullptr;
    bool usable = platform::windowEndpointCreate(name.c_str(), endpoint) == 0;
    // The result is set before any return, so opened.get() below never waits on a thread that has
    // given up.
    created.set_value(usable);
    if (!usable)
      return;
    while (!stopping_.load()) {
      platform::CopyDataMessage message;
      if (platform::windowEndpointReceive(endpoint, message, 1, 200) == 0) {
        tools::printLine(copyDataLine(name, message));
      }
    }
    platform::windowEndpointClose(endpoint);
  });
  // When creation failed, the thread has already returned, so the join is immediate and the thread
  // is not kept in windows_.
  if (!opened.get()) {
    thread.join();
    return false;
  }
  windows_.push_back(std::move(thread));
  return true;
}

// Each thread checks stopping_ only between receives, so joining waits until every thread's
// current receive returns.
WindowPlayer::~WindowPlayer() {
  stopping_.store(true);
  for (auto& thread : windows_)
    thread.join();
}

}  // namespace pv::consolesim
