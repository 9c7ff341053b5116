#include "platform/shared_library.h"

#include <dlfcn.h>

namespace pv::platform {

SharedLibrary* sharedLibraryOpen(const std::string& path, std::string& error) {
  // A path without a slash would make dlopen search the library path instead.
  std::string where = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = ::dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    error = why ? why : "cannot load " + path;
  }
  return static_cast<SharedLibrary*>(handle);
}

void* sharedLibrarySymbol(SharedLibrary* library, const char* name) {
  return ::dlsym(library, name);
}

void sharedLibraryClose(SharedLibrary* library) {
  if (library)
    ::dlclose(library);
}

}  // namespace pv::platform
