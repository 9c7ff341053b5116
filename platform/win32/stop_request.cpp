#include "platform/stop_request.h"

#include <windows.h>

#include <atomic>

#include "platform/options.h"

namespace pv::platform {
namespace {

std::atomic<bool> requested{false};
// Set when the scope ends, so a closing console window waits for the tool's
// last lines and no longer.
HANDLE scopeEnded = nullptr;

BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      requested = true;
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The process ends as soon as this returns.
      requested = true;
      if (scopeEnded)
        ::WaitForSingleObject(scopeEnded, options::kConsoleCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

StopRequestScope::StopRequestScope() {
  requested = false;
  if (!scopeEnded)
    scopeEnded = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  else
    ::ResetEvent(scopeEnded);
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

StopRequestScope::~StopRequestScope() {
  if (scopeEnded)
    ::SetEvent(scopeEnded);
  ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
  // The event stays for the next scope: a handler still running may wait on it.
}

bool stopRequested() {
  return requested;
}

}  // namespace pv::platform
