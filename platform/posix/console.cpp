#include "platform/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace pv::platform {

bool outputIsInteractive() {
  return ::isatty(STDOUT_FILENO) == 1;
}

// A terminal takes the escape sequences as they are.
int startEscapeSequences() {
  return 0;
}
void endEscapeSequences() {}

ScreenSize screenSize() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
    return {};
  return {size.ws_row, size.ws_col};
}

struct KeyInput::Saved {
  termios mode{};
  termios raw{};
  struct sigaction previousStop {};
  struct sigaction previousContinue {};
  struct sigaction previousResize {};
};

namespace {

// The one KeyInput's modes, for the signal handlers.
std::atomic<const KeyInput::Saved*> active{nullptr};
std::atomic<bool> redrawWanted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<const KeyInput::Saved*>::is_always_lock_free);

bool inForeground();

void writeText(const char* text, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(STDOUT_FILENO, text, size);
    if (written <= 0)
      return;
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Ctrl-Z: the terminal as the shell expects it, the cursor shown, then the
// stop the default action makes. Runs on again here after SIGCONT.
extern "C" void onTerminalStop(int) {
  int savedErrno = errno;
  if (const KeyInput::Saved* saved = active.load())
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved->mode);
  static const char kShowCursor[] = "\x1b[?25h\r\n";
  writeText(kShowCursor, sizeof kShowCursor - 1);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction mine {};
  ::sigaction(SIGTSTP, &stop, &mine);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::kill(::getpid(), SIGTSTP);
  ::sigaction(SIGTSTP, &mine, nullptr);
  errno = savedErrno;
}

// `fg` (or `bg`): raw input again, but only in the foreground, where setting
// the terminal does not stop the process once more.
extern "C" void onTerminalContinue(int) {
  int savedErrno = errno;
  const KeyInput::Saved* saved = active.load();
  if (saved && inForeground())
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved->raw);
  redrawWanted.store(true);
  errno = savedErrno;
}

extern "C" void onTerminalResize(int) {
  redrawWanted.store(true);
}

// Without SA_RESTART, so a wait for a key ends at once and the screen is
// drawn anew.
void catchSignal(int signal, void (*handler)(int), struct sigaction& previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, &previous);
}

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
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
    return;
  saved_ = new Saved{mode, raw, {}, {}, {}};
  active.store(saved_);
  catchSignal(SIGTSTP, onTerminalStop, saved_->previousStop);
  catchSignal(SIGCONT, onTerminalContinue, saved_->previousContinue);
  catchSignal(SIGWINCH, onTerminalResize, saved_->previousResize);
}

KeyInput::~KeyInput() {
  if (!saved_)
    return;
  ::sigaction(SIGTSTP, &saved_->previousStop, nullptr);
  ::sigaction(SIGCONT, &saved_->previousContinue, nullptr);
  ::sigaction(SIGWINCH, &saved_->previousResize, nullptr);
  active.store(nullptr);
  // Put back even when sent to the background meanwhile.
  auto previous = std::signal(SIGTTOU, SIG_IGN);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
  std::signal(SIGTTOU, previous);
  delete saved_;
}

KeyPress KeyInput::next(int ms) {
  if (redrawWanted.exchange(false))
    return {KeyCode::redraw, 0};
  if (!saved_ || !inForeground()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return {};
  }
  int byte = readByte(ms);
  if (redrawWanted.exchange(false))
    return {KeyCode::redraw, 0};
  if (byte < 0)
    return {};
  if (byte == 0x1b)
    return {escapeKey(), 0};
  return {KeyCode::character, static_cast<char>(byte)};
}

}  // namespace pv::platform
