#include "platform/shared_library.h"

#include <windows.h>

#include "platform/files.h"

namespace pv::platform {

SharedLibrary* sharedLibraryOpen(const std::string& path, std::string& error) {
  // The full path, so the library is never searched for along the DLL path;
  // its own imports are looked up beside it first.
  char full[MAX_PATH];
  DWORD length = ::GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) {
    error = length == 0 ? systemErrorText(static_cast<int>(::GetLastError())) : "path too long";
    return nullptr;
  }
  HMODULE module = ::LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    error = systemErrorText(static_cast<int>(::GetLastError()));
    return nullptr;
  }
  return reinterpret_cast<SharedLibrary*>(module);
}

void* sharedLibrarySymbol(SharedLibrary* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void sharedLibraryClose(SharedLibrary* library) {
  if (library)
    ::FreeLibrary(reinterpret_cast<HMODULE>(library));
}

}  // namespace pv::platform
