// Message boxes on Windows: a modal box with only an OK button.
#include <windows.h>

#include <string>

#include "platform/message_box.h"

namespace pv::platform {
namespace {

// The default caption is the name of the module this code runs in (the
// driver DLL, without folder and extension), as the application framework
// used to show it.
std::string moduleName() {
  HMODULE module = nullptr;
  char path[MAX_PATH + 1] = {};
  if (!::GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&moduleName), &module) ||
      ::GetModuleFileNameA(module, path, MAX_PATH) == 0) {
    return "PvHalcyn";
  }
  std::string name = path;
  std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos)
    name.erase(0, slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0)
    name.erase(dot);
  return name;
}

}  // namespace

void messageBoxShow(const char* caption, const char* text) try {
  std::string title = (caption && *caption) ? std::string(caption) : moduleName();
  // Task-modal: the box has no owner window, so it disables the calling
  // thread's own top-level windows (the host's) while it is up.
  ::MessageBoxA(nullptr, text ? text : "", title.c_str(), MB_OK | MB_TASKMODAL);
} catch (...) {
  // A message that cannot be shown is dropped; the caller goes on.
}

}  // namespace pv::platform
