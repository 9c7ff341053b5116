#include "tools/console-sim/event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace pv::consolesim {
namespace {

// The write end of the pipe that turns a signal into a readable descriptor,
// so a signal arriving just before poll() still wakes it.
int signalWriteEnd = -1;

extern "C" void onStopSignal(int) {
  const char byte = 1;
  if (signalWriteEnd >= 0)
    (void)!::write(signalWriteEnd, &byte, 1);
}

}  // namespace

EventLoop::EventLoop() {
  if (::pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
    signalWriteEnd = signalPipe_[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  }
}

EventLoop::~EventLoop() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  signalWriteEnd = -1;
  if (signalPipe_[0] >= 0)
    ::close(signalPipe_[0]);
  if (signalPipe_[1] >= 0)
    ::close(signalPipe_[1]);
}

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

void EventLoop::stopAfter(Clock::duration runTime) {
  hasDeadline_ = runTime > Clock::duration::zero();
  deadline_ = Clock::now() + runTime;
}

int EventLoop::millisecondsToNextEvent(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto& t : timers_)
    next = std::min(next, t.next);
  if (hasDeadline_)
    next = std::min(next, deadline_);
  if (next == Clock::time_point::max())
    return -1;
  if (next <= now)
    return 0;
  // Rounded up, so the loop does not wake just before the event and spin.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
  return static_cast<int>(wait.count());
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
}

void EventLoop::dispatchReadable() {
  std::vector<pollfd> fds;
  fds.reserve(watches_.size() + 1);
  fds.push_back(pollfd{signalPipe_[0], POLLIN, 0});
  for (const auto& w : watches_)
    fds.push_back(pollfd{static_cast<int>(w.socket), POLLIN, 0});

  int ready = ::poll(fds.data(), fds.size(), millisecondsToNextEvent(Clock::now()));
  if (ready < 0 && errno != EINTR) {
    running_ = false;
    return;
  }
  if (ready <= 0)
    return;
  if (fds[0].revents != 0) {
    running_ = false;
    return;
  }
  // Handlers may append watches; only those polled above are dispatched now.
  std::size_t polled = fds.size() - 1;
  for (std::size_t i = 0; i < polled; ++i) {
    if (fds[i + 1].revents == 0 || watches_[i].removed)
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
    if (hasDeadline_ && now >= deadline_)
      break;
    runDueTimers(now);
    if (!running_)
      break;
    dispatchReadable();
  }
  running_ = false;
}

}  // namespace pv::consolesim
