#pragma once
// A shared library loaded by path, the way a host loads a driver: opened,
// its symbols looked up by plain name, closed.
#include <string>

namespace pv::platform {

struct SharedLibrary;

// Opens the library at `path` (UTF-8), which is never searched for: a bare
// name is taken in the current folder. Null on failure, with the system's reason and
// the path tried in `error`.
SharedLibrary* sharedLibraryOpen(const std::string& path, std::string& error);

// The address of the exported symbol, or null.
void* sharedLibrarySymbol(SharedLibrary* library, const char* name);

void sharedLibraryClose(SharedLibrary* library);

}  // namespace pv::platform
