#pragma once
// Windows of other programs that took a copy-data message and gave no answer
// before the send time-out. A sender does not wait on such a window again
// until a pause has passed: a console software that hangs would otherwise
// hold the host's thread for the whole time-out at every message. A window is
// told apart by what names it itself (its window handle; on POSIX its socket
// file), so a window made anew is tried at once. The same on every system.
#include <cstdint>

namespace pv::platform {

struct WindowIdentity {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  friend bool operator==(const WindowIdentity&, const WindowIdentity&) = default;
};

// True while the window's last message went unanswered less than
// options::kUnansweredWindowPauseMs ago: a send to it is given up at once.
bool windowPausedAfterTimeOut(const WindowIdentity& window);

// Records how a send to the window ended: a time-out starts its pause, an
// answer ends it.
void noteWindowTimedOut(const WindowIdentity& window);
void noteWindowAnswered(const WindowIdentity& window);

}  // namespace pv::platform
