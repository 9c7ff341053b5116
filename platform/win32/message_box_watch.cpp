// On Windows the boxes are dialogs of the class "#32770" made on the calling
// thread: a hook on that thread's window messages reads each box's text (its
// static control, id 0xFFFF) once the box has set it up. The box stays for
// the user.
#include "platform/message_box_watch.h"

#include <windows.h>

#include <cstring>

#include "platform/win32/wide_text.h"

namespace pv::platform {

struct MessageBoxWatch::State {
  HHOOK hook = nullptr;
  std::vector<HWND> seen;
  std::vector<std::string> texts;
};

namespace {

MessageBoxWatch::State* watching = nullptr;  // the one watch, on its thread

// A box's text is there once its dialog procedure has answered
// WM_INITDIALOG, so the hook looks at the answers, not at the activation.
LRESULT CALLBACK onWindowEvent(int code, WPARAM wParam, LPARAM lParam) {
  const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
  if (code == HC_ACTION && watching && message && message->message == WM_INITDIALOG) {
    HWND window = message->hwnd;
    wchar_t className[16] = {};
    ::GetClassNameW(window, className, 16);
    bool known = false;
    for (HWND seen : watching->seen)
      known = known || seen == window;
    if (!known && std::wcscmp(className, L"#32770") == 0) {
      wchar_t text[1024] = {};
      ::GetDlgItemTextW(window, 0xFFFF, text, 1024);
      watching->seen.push_back(window);
      watching->texts.push_back(utf8FromWide(text));
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

MessageBoxWatch::MessageBoxWatch() : state_(new State) {
  watching = state_;
  state_->hook =
      ::SetWindowsHookExW(WH_CALLWNDPROCRET, onWindowEvent, nullptr, ::GetCurrentThreadId());
}

MessageBoxWatch::~MessageBoxWatch() {
  if (state_->hook)
    ::UnhookWindowsHookEx(state_->hook);
  watching = nullptr;
  delete state_;
}

std::vector<std::string> MessageBoxWatch::texts() const {
  return state_->texts;
}

}  // namespace pv::platform
