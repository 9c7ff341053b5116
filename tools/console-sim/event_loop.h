#pragma once
// A small single-threaded event loop: one wait over every watched socket, one
// handler per socket, plus periodic timers. Handlers may add and remove
// watches while the loop runs. Ctrl-C or a request to end the process (see
// platform/stop_request.h) ends the loop.
#include <chrono>
#include <functional>
#include <vector>

#include "platform/socket_types.h"
#include "platform/stop_request.h"

namespace pv::consolesim {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Handler = std::function<void()>;

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Calls `onReadable` whenever `socket` has data (or a connection) waiting.
  void watch(platform::SocketHandle socket, Handler onReadable);
  void unwatch(platform::SocketHandle socket);

  // Calls `onTick` every `period`, the first time one period from now. A tick
  // that falls behind by more than a period is not made up in a burst.
  void every(Clock::duration period, Handler onTick);

  // Calls `onDue` once, at `when` (at once when that has passed).
  void at(Clock::time_point when, Handler onDue);

  // Ends the loop once `runTime` has passed (zero: never).
  void stopAfter(Clock::duration runTime);
  void stop() { running_ = false; }

  // Runs until stop(), the run time, or a stop request.
  void run();

 private:
  struct Watch {
    platform::SocketHandle socket;
    Handler onReadable;
    bool removed = false;
  };
  struct Timer {
    Clock::duration period;
    Clock::time_point next;
    Handler onTick;
  };

  int millisecondsToNextEvent(Clock::time_point now) const;
  void runDueTimers(Clock::time_point now);
  void dispatchReadable();

  std::vector<Watch> watches_;
  std::vector<Timer> timers_;
  std::vector<Timer> once_;  // from at(); the period is unused
  bool hasDeadline_ = false;
  Clock::time_point deadline_;
  bool running_ = false;
  platform::StopRequestScope stopRequests_;
};

}  // namespace pv::consolesim
