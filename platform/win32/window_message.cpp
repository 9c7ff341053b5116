// Copy-data messages between top-level windows on Windows: FindWindowA and
// WM_COPYDATA. The endpoint side (for tools and tests) is a real hidden
// top-level window whose class name and title are both its name, so that
// FindWindowA in another process finds it.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "platform/options.h"
#include "platform/unanswered_windows.h"
#include "platform/window_message.h"

namespace pv::platform {

struct Window {
  HWND handle;
};

struct WindowEndpoint {
  std::string name;
  HWND handle = nullptr;
  std::uint32_t answer = 0;
  // Messages that arrived while one message pump ran; taken oldest first.
  std::deque<CopyDataMessage> arrived;
};

namespace {

constexpr UINT kSendTimeoutMs = options::kCopyDataSendMs;

HINSTANCE thisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&thisModule), &module);
  return module;
}

LRESULT CALLBACK endpointProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* endpoint = reinterpret_cast<WindowEndpoint*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message != WM_COPYDATA || !endpoint)
    return ::DefWindowProcA(window, message, wParam, lParam);
  const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  CopyDataMessage received;
  received.dwData = static_cast<std::uint32_t>(copy->dwData);
  const auto* bytes = static_cast<const unsigned char*>(copy->lpData);
  if (bytes && copy->cbData > 0)
    received.data.assign(bytes, bytes + copy->cbData);
  try {
    endpoint->arrived.push_back(std::move(received));
  } catch (...) {
    return 0;
  }
  return static_cast<LRESULT>(endpoint->answer);
}

// Dispatches whatever is pending for this thread, sent messages included.
void pumpMessages() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

}  // namespace

int windowFind(const char* className, const char* title, Window*& window) {
  window = nullptr;
  HWND handle = ::FindWindowA(className, title);
  if (!handle)
    return 0;
  window = new (std::nothrow) Window{handle};
  return window ? 0 : ERROR_NOT_ENOUGH_MEMORY;
}

int windowSendCopyData(Window* window, std::uint32_t dwData, const void* data, std::uint32_t cbData,
                       std::uint32_t* result) {
  if (!window || (cbData > 0 && !data))
    return ERROR_INVALID_PARAMETER;
  // A window handle names one window for its life.
  const WindowIdentity identity{reinterpret_cast<std::uintptr_t>(window->handle), 0};
  if (windowPausedAfterTimeOut(identity))
    return ERROR_TIMEOUT;
  COPYDATASTRUCT copy{};
  copy.dwData = dwData;
  copy.cbData = cbData;
  copy.lpData = const_cast<void*>(data);
  DWORD_PTR answer = 0;
  // Bounded, and given up at once once the system takes the receiving
  // program for hung (which it does only after some 5 s without an answer;
  // until then the pause after a time-out is what spares the next sends).
  ::SetLastError(0);
  LRESULT sent =
      ::SendMessageTimeoutA(window->handle, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                            SMTO_ABORTIFHUNG, kSendTimeoutMs, &answer);
  if (sent == 0) {
    DWORD code = ::GetLastError();
    if (code == ERROR_TIMEOUT)
      noteWindowTimedOut(identity);
    // A receiver taken for hung is given up without a code of its own.
    return code != 0 ? static_cast<int>(code) : ERROR_TIMEOUT;
  }
  noteWindowAnswered(identity);
  if (result)
    *result = static_cast<std::uint32_t>(answer);
  return 0;
}

void windowRelease(Window* window) {
  delete window;
}

int windowEndpointCreate(const char* name, WindowEndpoint*& endpoint) try {
  endpoint = nullptr;
  if (!name || !*name)
    return ERROR_INVALID_PARAMETER;
  if (::FindWindowA(name, name))
    return ERROR_ALREADY_EXISTS;
  auto* created = new (std::nothrow) WindowEndpoint;
  if (!created)
    return ERROR_NOT_ENOUGH_MEMORY;
  created->name = name;
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = endpointProcedure;
  windowClass.hInstance = thisModule();
  windowClass.lpszClassName = name;
  if (!::RegisterClassA(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    int code = static_cast<int>(::GetLastError());
    delete created;
    return code;
  }
  // A top-level window that is never shown (a message-only window would not
  // be found by FindWindowA).
  created->handle = ::CreateWindowExA(0, name, name, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                      thisModule(), nullptr);
  if (!created->handle) {
    int code = static_cast<int>(::GetLastError());
    ::UnregisterClassA(name, thisModule());
    delete created;
    return code;
  }
  ::SetWindowLongPtrA(created->handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
  endpoint = created;
  return 0;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

int windowEndpointReceive(WindowEndpoint* endpoint, CopyDataMessage& message, std::uint32_t answer,
                          int timeoutMs) {
  if (!endpoint)
    return ERROR_INVALID_PARAMETER;
  endpoint->answer = answer;
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    pumpMessages();
    if (!endpoint->arrived.empty()) {
      message = std::move(endpoint->arrived.front());
      endpoint->arrived.pop_front();
      return 0;
    }
    DWORD wait = INFINITE;
    if (timeoutMs >= 0) {
      ULONGLONG spent = ::GetTickCount64() - start;
      if (spent >= static_cast<ULONGLONG>(timeoutMs))
        return WAIT_TIMEOUT;
      wait = static_cast<DWORD>(static_cast<ULONGLONG>(timeoutMs) - spent);
    }
    ::MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

void windowEndpointClose(WindowEndpoint* endpoint) {
  if (!endpoint)
    return;
  ::DestroyWindow(endpoint->handle);
  ::UnregisterClassA(endpoint->name.c_str(), thisModule());
  delete endpoint;
}

}  // namespace pv::platform
