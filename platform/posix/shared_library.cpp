#include "platform/shared_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

namespace pv::platform {

int sharedLibraryOpen(const std::string& path, SharedLibrary*& library, std::string& reason) {
  // A path without a slash would make dlopen search the library path instead.
  std::string where = path.find('/') == std::string::npos ? "./" + path : path;
  library = static_cast<SharedLibrary*>(::dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (library)
    return 0;
  const char* why = ::dlerror();
  reason = why ? why : "cannot load " + path;
  // dlopen keeps no error code: a file that cannot be read says why itself,
  // one that can is what the loader refused (wrong format, missing imports).
  return ::access(where.c_str(), R_OK) != 0 ? errno : ENOEXEC;
}

void* sharedLibrarySymbol(SharedLibrary* library, const char* name) {
  return ::dlsym(library, name);
}

void sharedLibraryClose(SharedLibrary* library) {
  if (library)
    ::dlclose(library);
}

}  // namespace pv::platform
