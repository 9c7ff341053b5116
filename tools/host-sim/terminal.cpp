#include "tools/host-sim/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace pv::hostsim {

struct KeyReader::Saved {
  termios mode{};
};

bool outputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

namespace {

// A background job that sets or reads its terminal is stopped by the kernel
// (SIGTTOU, SIGTTIN): `host-sim … watch > log &` must keep running.
bool inForeground() {
  return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

}  // namespace

KeyReader::KeyReader(bool wanted) {
  if (!wanted || ::isatty(STDIN_FILENO) != 1 || !inForeground())
    return;
  saved_ = new Saved;
  if (::tcgetattr(STDIN_FILENO, &saved_->mode) != 0)
    return;
  termios raw = saved_->mode;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

KeyReader::~KeyReader() {
  if (active_) {
    // Put back even when sent to the background meanwhile.
    auto previous = std::signal(SIGTTOU, SIG_IGN);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
    std::signal(SIGTTOU, previous);
  }
  delete saved_;
}

namespace {

int readByte(int ms) {
  pollfd ready{STDIN_FILENO, POLLIN, 0};
  unsigned char byte = 0;
  if (::poll(&ready, 1, ms) != 1 || ::read(STDIN_FILENO, &byte, 1) != 1)
    return -1;
  return byte;
}

// The rest of an escape sequence: ESC [ C, ESC [ 5 ~ and the like.
Key escapeKey() {
  if (readByte(20) != '[')
    return Key::None;
  switch (readByte(20)) {
    case 'A':
      return Key::Up;
    case 'B':
      return Key::Down;
    case 'C':
      return Key::Right;
    case 'D':
      return Key::Left;
    case '5':
      return readByte(20) == '~' ? Key::PageUp : Key::None;
    case '6':
      return readByte(20) == '~' ? Key::PageDown : Key::None;
    default:
      return Key::None;
  }
}

}  // namespace

Key KeyReader::next(int ms) {
  if (!active_ || !inForeground()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Key::None;
  }
  switch (readByte(ms)) {
    case 0x1b:
      return escapeKey();
    case 'n':
    case '+':
      return Key::Right;
    case 'p':
    case '-':
      return Key::Left;
    case ' ':
      return Key::PageDown;
    case 'b':
      return Key::PageUp;
    case 'c':
    case '\t':
      return Key::NextConsole;
    case 'f':
      return Key::Format;
    case 'q':
      return Key::Quit;
    default:
      return Key::None;
  }
}

}  // namespace pv::hostsim
