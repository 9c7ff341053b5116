#pragma once
// Copy-data messages to another program's top-level window. On POSIX a window
// is a Unix-domain stream socket under the root folder (see
// docs/posix-platform.md).
#include <cstdint>
#include <vector>

namespace pv::platform {

// A found top-level window.
struct Window;

// Finds the top-level window with this class name and title. Null when there
// is none. Give the window back with windowRelease.
Window* windowFind(const char* className, const char* title);

// Sends a copy-data message (dwData, cbData bytes at `data`) and waits until
// the window has handled it; the wait is bounded so a stuck receiver cannot
// hang the caller. Returns true when the window answered; `result` (may be
// null) then holds the answer. `data` may be null when cbData is 0.
bool windowSendCopyData(Window* window, std::uint32_t dwData, const void* data,
                        std::uint32_t cbData, std::uint32_t* result);

// Releases a window found by windowFind; null is allowed.
void windowRelease(Window* window);

// For tools and tests: a window of this program that receives copy-data
// messages, with class name and title both `name`.
struct WindowEndpoint;

struct CopyDataMessage {
  std::uint32_t dwData = 0;
  std::vector<unsigned char> data;
};

// Creates the window. Null when the name is not usable or another live
// program already owns a window of this name.
WindowEndpoint* windowEndpointCreate(const char* name);

// Waits at most `timeoutMs` (-1 = without limit) for a sender, takes one
// copy-data message, answers it with `answer` and returns true with the
// message filled in. A sender that has connected is given its own frame
// time-out whatever is left of `timeoutMs`, so a caller that receives in
// short slices never drops a message that arrives at the end of one.
bool windowEndpointReceive(WindowEndpoint* endpoint, CopyDataMessage& message, std::uint32_t answer,
                           int timeoutMs);

// Destroys the window; null is allowed.
void windowEndpointClose(WindowEndpoint* endpoint);

}  // namespace pv::platform
