// unixODBC's installer library, opened by its run-time name once and kept:
// it caches what it has read in memory of its own, which must not be
// unmapped under it.
#include "platform/odbc_installer.h"

#include <dlfcn.h>

namespace pv::platform {
namespace {

using InstalledDriversFunction = int (*)(char* buffer, unsigned short size,
                                         unsigned short* sizeOut);

constexpr char kInstallerLibrary[] = "libodbcinst.so.2";
constexpr char kInstalledDriversName[] = "SQLGetInstalledDrivers";

InstalledDriversFunction bindInstalledDrivers() {
  void* library = ::dlopen(kInstallerLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library)
    return nullptr;
  return reinterpret_cast<InstalledDriversFunction>(::dlsym(library, kInstalledDriversName));
}

}  // namespace

bool odbcInstalledDrivers(char* buffer, unsigned short size) {
  static const InstalledDriversFunction function = bindInstalledDrivers();
  if (!function)
    return false;
  unsigned short written = 0;
  return function(buffer, size, &written) != 0;
}

}  // namespace pv::platform
