/*
 * Loads a driver library by path, binds its entry points through the platform's symbol lookup, and
 * refuses a library lacking a common entry point; the destructor closes the library again.
 */
#include "tools/host-sim/driver_library.h"

namespace pv::hostsim {

std::unique_ptr<DriverLibrary> DriverLibrary::load(const std::string& path, std::string& error) {
  platform::SharedLibrary* handle = nullptr;
  if (platform::sharedLibraryOpen(path, handle, error) != 0)
    return nullptr;
  std::unique_ptr<DriverLibrary> library(new DriverLibrary);
  library->handle_ = handle;
  pvdriver::MissingEntryPoints missing = pvdriver::bindEntryPoints(
      *library, [handle](const char* name) { return platform::sharedLibrarySymbol(handle, name); });
  // Only missing common entry points refuse the library, naming the first. Returning here destroys
  // `library`, whose destructor closes the opened handle.
  if (!missing.common.empty()) {
    error = std::string("entry point ") + missing.common.front() + " not found";
    return nullptr;
  }
  return library;
}

DriverLibrary::~DriverLibrary() {
  platform::sharedLibraryClose(handle_);
}

}  // namespace pv::hostsim
