// The system's ODBC installer library, loaded from the system folder only.
#include "platform/odbc_installer.h"

#include <windows.h>

#include <string>

namespace pv::platform {
namespace {

using InstalledDriversFunction = BOOL(WINAPI*)(LPSTR buffer, WORD size, WORD* sizeOut);

constexpr char kInstallerLibrary[] = "odbccp32.dll";
constexpr char kInstalledDriversName[] = "SQLGetInstalledDrivers";

// Loaded by bare name, the library would be searched for in the host's folder
// (and the current folder) first, where anyone who can write there could put
// one of their own. Windows without the system-folder flag (before the 2011
// loader update of Windows 7) refuses it as an invalid parameter; the full
// path from the system folder does the same there.
HMODULE loadFromSystemFolder(const char* name) {
  HMODULE library = ::LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library || ::GetLastError() != ERROR_INVALID_PARAMETER)
    return library;
  char folder[MAX_PATH + 1] = {};
  UINT length = ::GetSystemDirectoryA(folder, sizeof folder);
  if (length == 0 || length >= sizeof folder)
    return nullptr;
  std::string path = std::string(folder, length) + "\\" + name;
  return ::LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

bool odbcInstalledDrivers(char* buffer, unsigned short size) {
  HMODULE library = loadFromSystemFolder(kInstallerLibrary);
  if (!library)
    return false;
  auto function = reinterpret_cast<InstalledDriversFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, kInstalledDriversName)));
  bool listed = false;
  if (function) {
    WORD written = 0;
    listed = function(buffer, size, &written) != FALSE;
  }
  FreeLibrary(library);
  return listed;
}

}  // namespace pv::platform
