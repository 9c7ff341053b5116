#pragma once
// Message boxes with only an OK button. On POSIX nothing waits for a user: the
// text goes to standard error and to the message-box log under the root folder
// (see docs/posix-platform.md).
namespace pv::platform {

// Shows `text` with the given caption. A null or empty caption means the
// default caption. Returns once the box has been dismissed (on POSIX at once).
void messageBoxShow(const char* caption, const char* text);

}  // namespace pv::platform
