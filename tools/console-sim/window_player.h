#pragma once
// Plays the console software's windows ("RTInterface", "Dorvatine_Browser"):
// each receives copy-data messages on a thread of its own and prints them
// decoded, one line each.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_message.h"

namespace pv::consolesim {

// A CopySelection record as text: " CopySelection type=1 command=2 ranges=2
// 5-7/set1 9-9/set0" (ranges as first-last/set type). Shared by the window
// and the console connection (LinkCopyData 31).
std::string selectionText(const std::vector<unsigned char>& record);

// The line printed for one copy-data message received by window `name`.
std::string copyDataLine(const std::string& name, const platform::CopyDataMessage& message);

class WindowPlayer {
 public:
  WindowPlayer() = default;
  ~WindowPlayer();
  WindowPlayer(const WindowPlayer&) = delete;
  WindowPlayer& operator=(const WindowPlayer&) = delete;

  // Creates the window; false when another program already owns one of that name.
  bool open(const std::string& name);

 private:
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> windows_;  // one receiving thread per window
};

}  // namespace pv::consolesim
