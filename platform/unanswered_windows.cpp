#include "platform/unanswered_windows.h"

#include <chrono>
#include <cstddef>
#include <mutex>

#include "platform/options.h"

namespace pv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The console software owns two windows; a few more places leave room for
// windows made anew while an old one is still remembered. When all are
// taken, the oldest pause is the one given up.
constexpr std::size_t kRemembered = 8;

struct Pause {
  WindowIdentity window;
  Clock::time_point since;
  bool used = false;
};

// Plain storage without a destructor: the library's exit hook may still send
// after static destructors have run.
std::mutex pausesMutex;
Pause pauses[kRemembered];

bool running(const Pause& pause, Clock::time_point now) {
  return pause.used &&
         now - pause.since < std::chrono::milliseconds(options::kUnansweredWindowPauseMs);
}

}  // namespace

bool windowPausedAfterTimeOut(const WindowIdentity& window) {
  std::lock_guard<std::mutex> lock(pausesMutex);
  Clock::time_point now = Clock::now();
  for (const Pause& pause : pauses) {
    if (pause.used && pause.window == window)
      return running(pause, now);
  }
  return false;
}

void noteWindowTimedOut(const WindowIdentity& window) {
  std::lock_guard<std::mutex> lock(pausesMutex);
  Pause* slot = nullptr;
  for (Pause& pause : pauses) {
    if (pause.used && pause.window == window) {
      slot = &pause;
      break;
    }
    if (!slot || !pause.used || (slot->used && pause.since < slot->since))
      slot = &pause;
  }
  *slot = Pause{window, Clock::now(), true};
}

void noteWindowAnswered(const WindowIdentity& window) {
  std::lock_guard<std::mutex> lock(pausesMutex);
  for (Pause& pause : pauses) {
    if (pause.used && pause.window == window)
      pause.used = false;
  }
}

}  // namespace pv::platform
