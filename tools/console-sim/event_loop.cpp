#include "tools/console-sim/event_loop.h"

#include <algorithm>
#include <memory>

#include "platform/options.h"

namespace pv::consolesim {

void EventLoop::watch(platform::SocketHandle socket, Handler onReadable) {
  watches_.push_back(Watch{socket, std::move(onReadable)});
}

void EventLoop::unwatch(platform::SocketHandle socket) {
  // Only marked here: the loop may be iterating over the watches.
  for (auto& w : watches_) {
    if (w.socket == socket)
      w.removed = true;
  }
}

void EventLoop::every(Clock::duration period, Handler onTick) {
  timers_.push_back(Timer{period, Clock::now() + period, std::move(onTick)});
}

void EventLoop::at(Clock::time_point when, Handler onDue) {
  once_.push_back(Timer{Clock::duration::zero(), when, std::move(onDue)});
}

void EventLoop::stopAfter(Clock::duration runTime) {
  hasDeadline_ = runTime > Clock::duration::zero();
  deadline_ = Clock::now() + runTime;
}

int EventLoop::millisecondsToNextEvent(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto& t : timers_)
    next = std::min(next, t.next);
  for (const auto& t : once_)
    next = std::min(next, t.next);
  if (hasDeadline_)
    next = std::min(next, deadline_);
  if (next <= now)
    return 0;
  // Sliced, so a stop request is seen promptly; rounded up, so the loop does
  // not wake just before the event and spin.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
  return static_cast<int>(
      std::min<std::chrono::milliseconds::rep>(wait.count(), options::kStopPollMs));
}

void EventLoop::runDueTimers(Clock::time_point now) {
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    if (timers_[i].next > now)
      continue;
    timers_[i].next += timers_[i].period;
    if (timers_[i].next + timers_[i].period < now)
      timers_[i].next = now + timers_[i].period;
    timers_[i].onTick();
  }
  // Handlers may schedule again: those run now are taken out first.
  std::vector<Timer> due;
  for (auto it = once_.begin(); it != once_.end();) {
    if (it->next <= now) {
      due.push_back(std::move(*it));
      it = once_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& t : due)
    t.onTick();
}

void EventLoop::dispatchReadable() {
  // Watches removed since the last wait go first: their sockets may be closed
  // already, and a closed socket fails the whole wait on Windows.
  std::erase_if(watches_, [](const Watch& w) { return w.removed; });
  std::vector<platform::SocketHandle> sockets;
  sockets.reserve(watches_.size());
  for (const auto& w : watches_)
    sockets.push_back(w.socket);
  // Not vector<bool>: the platform writes through a plain bool array.
  std::unique_ptr<bool[]> readable(new bool[sockets.size() + 1]());

  int ready = 0;
  if (platform::socketsWaitReadable(sockets.data(), static_cast<int>(sockets.size()),
                                    millisecondsToNextEvent(Clock::now()), readable.get(),
                                    ready) != 0) {
    running_ = false;
    return;
  }
  if (ready == 0)
    return;
  // Handlers may append watches; only those waited on above are dispatched now.
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    if (!readable[i] || watches_[i].removed)
      continue;
    Handler handler = watches_[i].onReadable;  // a copy: the vector may grow meanwhile
    handler();
  }
  std::erase_if(watches_, [](const Watch& w) { return w.removed; });
}

void EventLoop::run() {
  running_ = true;
  while (running_) {
    Clock::time_point now = Clock::now();
    // Checked before every wait, and every wait is sliced: a request that
    // arrives just before one still ends the loop within a slice.
    if ((hasDeadline_ && now >= deadline_) || platform::stopRequested())
      break;
    runDueTimers(now);
    if (!running_)
      break;
    dispatchReadable();
  }
  running_ = false;
}

}  // namespace pv::consolesim
