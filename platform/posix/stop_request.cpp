#include "platform/stop_request.h"

#include <atomic>
#include <csignal>

namespace pv::platform {
namespace {

// Lock-free, so the handler may set it, and atomic, since the signal may be
// handled on another thread than the one that polls.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
struct sigaction previousInterrupt {};
struct sigaction previousTerminate {};

extern "C" void onStopSignal(int) {
  requested = true;
}

}  // namespace

StopRequestScope::StopRequestScope() {
  requested = false;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &previousInterrupt);
  ::sigaction(SIGTERM, &action, &previousTerminate);
}

StopRequestScope::~StopRequestScope() {
  ::sigaction(SIGINT, &previousInterrupt, nullptr);
  ::sigaction(SIGTERM, &previousTerminate, nullptr);
}

bool stopRequested() {
  return requested;
}

}  // namespace pv::platform
