#include "platform/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace pv::platform {

bool outputIsInteractive() {
  return ::isatty(STDOUT_FILENO) == 1;
}

// A terminal takes the escape sequences as they are.
bool startEscapeSequences() {
  return true;
}
void endEscapeSequences() {}

struct KeyInput::Saved {
  termios mode{};
};

namespace {

// A background job that sets or reads its terminal is stopped by the kernel
// (SIGTTOU, SIGTTIN): `host-sim … watch > log &` must keep running.
bool inForeground() {
  return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

int readByte(int ms) {
  pollfd ready{STDIN_FILENO, POLLIN, 0};
  unsigned char byte = 0;
  if (::poll(&ready, 1, ms) != 1 || ::read(STDIN_FILENO, &byte, 1) != 1)
    return -1;
  return byte;
}

// The rest of an escape sequence: ESC [ C, ESC [ 5 ~ and the like.
KeyCode escapeKey() {
  if (readByte(20) != '[')
    return KeyCode::none;
  switch (readByte(20)) {
    case 'A':
      return KeyCode::up;
    case 'B':
      return KeyCode::down;
    case 'C':
      return KeyCode::right;
    case 'D':
      return KeyCode::left;
    case '5':
      return readByte(20) == '~' ? KeyCode::pageUp : KeyCode::none;
    case '6':
      return readByte(20) == '~' ? KeyCode::pageDown : KeyCode::none;
    default:
      return KeyCode::none;
  }
}

}  // namespace

KeyInput::KeyInput() {
  if (::isatty(STDIN_FILENO) != 1 || !inForeground())
    return;
  termios mode{};
  if (::tcgetattr(STDIN_FILENO, &mode) != 0)
    return;
  termios raw = mode;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0)
    saved_ = new Saved{mode};
}

KeyInput::~KeyInput() {
  if (!saved_)
    return;
  // Put back even when sent to the background meanwhile.
  auto previous = std::signal(SIGTTOU, SIG_IGN);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
  std::signal(SIGTTOU, previous);
  delete saved_;
}

KeyPress KeyInput::next(int ms) {
  if (!saved_ || !inForeground()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return {};
  }
  int byte = readByte(ms);
  if (byte < 0)
    return {};
  if (byte == 0x1b)
    return {escapeKey(), 0};
  return {KeyCode::character, static_cast<char>(byte)};
}

}  // namespace pv::platform
