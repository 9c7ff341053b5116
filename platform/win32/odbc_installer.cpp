// The system's ODBC installer library, loaded by name.
#include "platform/odbc_installer.h"

#include <windows.h>

namespace pv::platform {
namespace {

using InstalledDriversFunction = BOOL(WINAPI*)(LPSTR buffer, WORD size, WORD* sizeOut);

constexpr char kInstallerLibrary[] = "odbccp32.dll";
constexpr char kInstalledDriversName[] = "SQLGetInstalledDrivers";

}  // namespace

bool odbcInstalledDrivers(char* buffer, unsigned short size) {
  HMODULE library = LoadLibraryA(kInstallerLibrary);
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
