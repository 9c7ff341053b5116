#pragma once
// The message boxes a driver shows while a tool calls it: the tool learns how
// many there were and what they said (the driver returns nothing of it).
#include <string>
#include <vector>

namespace pv::platform {

// Watches for its lifetime the boxes shown on the calling thread (Windows: a
// hook on the thread's window creation) or by this process (POSIX: the lines
// the message-box log gains). One at a time.
class MessageBoxWatch {
 public:
  MessageBoxWatch();
  ~MessageBoxWatch();
  MessageBoxWatch(const MessageBoxWatch&) = delete;
  MessageBoxWatch& operator=(const MessageBoxWatch&) = delete;

  // The texts of the boxes shown so far, in order.
  std::vector<std::string> texts() const;

  struct State;  // the platform's own

 private:
  State* state_;
};

}  // namespace pv::platform
