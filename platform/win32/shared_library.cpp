#include "platform/shared_library.h"

#include <windows.h>

#include "platform/files.h"
#include "platform/win32/wide_text.h"

namespace pv::platform {

int sharedLibraryOpen(const std::string& path, SharedLibrary*& library, std::string& reason) {
  // The full path, so the library is never searched for along the DLL path;
  // its own imports are looked up beside it first. Wide, so a folder outside
  // the ANSI code page works; the path is UTF-8 (see tool_files.h).
  library = nullptr;
  std::wstring wide = wideFromUtf8(path);
  DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  if (length > 0)
    length = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (length == 0) {
    int code = lastSystemError();
    reason = systemErrorText(code);
    return code;
  }
  full.resize(length);
  HMODULE module = ::LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    int code = lastSystemError();
    reason = systemErrorText(code) + " (tried " + utf8FromWide(full.c_str()) + ")";
    return code;
  }
  library = reinterpret_cast<SharedLibrary*>(module);
  return 0;
}

void* sharedLibrarySymbol(SharedLibrary* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void sharedLibraryClose(SharedLibrary* library) {
  if (library)
    ::FreeLibrary(reinterpret_cast<HMODULE>(library));
}

}  // namespace pv::platform
