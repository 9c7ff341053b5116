#include "tools/host-sim/driver_library.h"

#include <dlfcn.h>

namespace pv::hostsim {

std::unique_ptr<DriverLibrary> DriverLibrary::load(const std::string& path, std::string& error) {
  // A path without a slash would make dlopen search the library path instead.
  std::string where = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = ::dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    error = why ? why : "cannot load " + path;
    return nullptr;
  }
  std::unique_ptr<DriverLibrary> library(new DriverLibrary);
  library->handle_ = handle;
  pvdriver::MissingEntryPoints missing = pvdriver::bindEntryPoints(
      *library, [handle](const char* name) { return ::dlsym(handle, name); });
  if (!missing.common.empty()) {
    error = std::string("entry point ") + missing.common.front() + " not found";
    return nullptr;
  }
  return library;
}

DriverLibrary::~DriverLibrary() {
  if (handle_)
    ::dlclose(handle_);
}

}  // namespace pv::hostsim
