#include "platform/console.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

namespace pv::platform {
namespace {

HANDLE outputHandle() {
  return ::GetStdHandle(STD_OUTPUT_HANDLE);
}

// How often waiting keys are looked for.
constexpr long kKeyPollMs = 10;

// The output mode before startEscapeSequences changed it.
DWORD savedOutputMode = 0;
bool outputModeChanged = false;

KeyCode virtualKeyCode(WORD key) {
  switch (key) {
    case VK_LEFT:
      return KeyCode::left;
    case VK_RIGHT:
      return KeyCode::right;
    case VK_UP:
      return KeyCode::up;
    case VK_DOWN:
      return KeyCode::down;
    case VK_PRIOR:
      return KeyCode::pageUp;
    case VK_NEXT:
      return KeyCode::pageDown;
    default:
      return KeyCode::none;
  }
}

// One key-down event as a key press, a new buffer size as a redraw; none for
// any other input event.
KeyPress keyPress(const INPUT_RECORD& record) {
  if (record.EventType == WINDOW_BUFFER_SIZE_EVENT)
    return {KeyCode::redraw, 0};
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
    return {};
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  KeyCode code = virtualKeyCode(key.wVirtualKeyCode);
  if (code != KeyCode::none)
    return {code, 0};
  if (key.uChar.AsciiChar != 0)
    return {KeyCode::character, key.uChar.AsciiChar};
  return {};
}

}  // namespace

// A console answers GetConsoleMode; a file, a pipe or the NUL device do not.
bool outputIsInteractive() {
  DWORD mode = 0;
  return ::GetConsoleMode(outputHandle(), &mode) != 0;
}

// The visible window of the console's buffer, not the buffer itself.
ScreenSize screenSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(outputHandle(), &info))
    return {};
  return {info.srWindow.Bottom - info.srWindow.Top + 1,
          info.srWindow.Right - info.srWindow.Left + 1};
}

int startEscapeSequences() {
  DWORD mode = 0;
  if (!::GetConsoleMode(outputHandle(), &mode))
    return static_cast<int>(::GetLastError());
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
    return 0;
  if (!::SetConsoleMode(outputHandle(), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    return static_cast<int>(::GetLastError());
  savedOutputMode = mode;
  outputModeChanged = true;
  return 0;
}

void endEscapeSequences() {
  if (outputModeChanged)
    ::SetConsoleMode(outputHandle(), savedOutputMode);
  outputModeChanged = false;
}

struct KeyInput::Saved {
  HANDLE input;
  DWORD mode;
};

KeyInput::KeyInput() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || !input || !::GetConsoleMode(input, &mode))
    return;
  // Keys one at a time, unechoed; Ctrl-C still arrives as a control event.
  DWORD raw = (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
              ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT;
  if (::SetConsoleMode(input, raw))
    saved_ = new Saved{input, mode};
}

KeyInput::~KeyInput() {
  if (!saved_)
    return;
  ::SetConsoleMode(saved_->input, saved_->mode);
  delete saved_;
}

KeyPress KeyInput::next(int ms) {
  if (!saved_) {
    ::Sleep(static_cast<DWORD>(ms));
    return {};
  }
  // Mouse, focus and key-up events are read and passed over until a key
  // comes or the time is up. Only what is counted as waiting is read, since a
  // read blocks. Polled in short slices rather than waited on: Wine's console
  // on a terminal never signals its input handle and holds a wait on it past
  // any time-out.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    DWORD waiting = 0;
    if (!::GetNumberOfConsoleInputEvents(saved_->input, &waiting))
      waiting = 0;
    if (waiting > 0) {
      INPUT_RECORD record{};
      DWORD read = 0;
      if (!::ReadConsoleInputA(saved_->input, &record, 1, &read) || read != 1)
        return {};
      KeyPress press = keyPress(record);
      if (press.code != KeyCode::none)
        return press;
      continue;
    }
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return {};
    ::Sleep(static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(left.count(), kKeyPollMs)));
  }
}

}  // namespace pv::platform
