#pragma once
// Copy-data messages to another program's top-level window. On POSIX a window
// is a Unix-domain stream socket under the root folder (see
// docs/posix-platform.md). The calls that can fail return 0 or the system's
// error code (errno on POSIX, GetLastError() on Windows) and give their
// results through out-parameters. No window of the name is an answer, not a
// failure; a wait that runs out is ETIMEDOUT on POSIX, ERROR_TIMEOUT (a send)
// or WAIT_TIMEOUT (a receive) on Windows.
#include <cstdint>
#include <vector>

namespace pv::platform {

// A found top-level window.
struct Window;

// Finds the top-level window with this class name and title; `window` is
// null when there is none. Give the window back with windowRelease.
int windowFind(const char* className, const char* title, Window*& window);

// Sends a copy-data message (dwData, cbData bytes at `data`) and waits until
// the window has handled it; the wait is bounded so a stuck receiver cannot
// hang the caller. 0 when the window answered; `result` (may be null) then
// holds the answer. A window whose last message went unanswered is given up
// at once with the time-out's code. `data` may be null when cbData is 0.
int windowSendCopyData(Window* window, std::uint32_t dwData, const void* data, std::uint32_t cbData,
                       std::uint32_t* result);

// Releases a window found by windowFind; null is allowed.
void windowRelease(Window* window);

// For tools and tests: a window of this program that receives copy-data
// messages, with class name and title both `name`.
struct WindowEndpoint;

struct CopyDataMessage {
  std::uint32_t dwData = 0;
  std::vector<unsigned char> data;
};

// Creates the window; `endpoint` is null on failure: EINVAL /
// ERROR_INVALID_PARAMETER when the name is not usable, EADDRINUSE /
// ERROR_ALREADY_EXISTS when another live program already owns a window of
// this name.
int windowEndpointCreate(const char* name, WindowEndpoint*& endpoint);

// Waits at most `timeoutMs` (-1 = without limit) for a sender, takes one
// copy-data message, answers it with `answer` and returns 0 with the message
// filled in. A sender that has connected is given its own frame time-out
// whatever is left of `timeoutMs`, so a caller that receives in short slices
// never drops a message that arrives at the end of one.
int windowEndpointReceive(WindowEndpoint* endpoint, CopyDataMessage& message, std::uint32_t answer,
                          int timeoutMs);

// Destroys the window; null is allowed.
void windowEndpointClose(WindowEndpoint* endpoint);

}  // namespace pv::platform
