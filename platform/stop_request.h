#pragma once
// Ctrl-C and a request to end the process (POSIX SIGINT and SIGTERM; Windows
// Ctrl-C, Ctrl-Break and the console window closing) turned into a flag that
// a tool polls between waits of at most options::kStopPollMs.
namespace pv::platform {

// Catches the requests for its lifetime and puts back what was there before.
// One at a time.
class StopRequestScope {
 public:
  StopRequestScope();
  ~StopRequestScope();
  StopRequestScope(const StopRequestScope&) = delete;
  StopRequestScope& operator=(const StopRequestScope&) = delete;
};

// True once a request arrived while a scope was open.
bool stopRequested();

}  // namespace pv::platform
