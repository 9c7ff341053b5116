#pragma once
// A shared library loaded by path, the way a host loads a driver: opened,
// its symbols looked up by plain name, closed. Opening returns 0 or the
// system's error code (POSIX: errno, ENOEXEC for a file the loader refuses;
// Windows: GetLastError()). A symbol lookup is an answer, not a failure: a
// library may simply not export the name.
#include <string>

namespace pv::platform {

struct SharedLibrary;

// Opens the library at `path` (UTF-8), which is never searched for: a bare
// name is taken in the current folder. On failure `library` is null and
// `reason` holds the system's reason with the path tried.
int sharedLibraryOpen(const std::string& path, SharedLibrary*& library, std::string& reason);

// The address of the exported symbol, or null when the library has none.
void* sharedLibrarySymbol(SharedLibrary* library, const char* name);

void sharedLibraryClose(SharedLibrary* library);

}  // namespace pv::platform
