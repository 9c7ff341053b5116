// Plays a running host for the installer test: holds a driver DLL loaded
// until a stop file appears (at most 300 seconds), so that an installer run
// meanwhile finds the DLL in use.
//
// Usage: hold_library.exe DLL READY_FILE STOP_FILE
// Writes READY_FILE once the DLL is loaded. Exit code 0 when stopped by the
// stop file, 1 when the time ran out, 2 when the DLL cannot be loaded.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hold_library DLL READY_FILE STOP_FILE\n");
    return 2;
  }
  HMODULE library = ::LoadLibraryA(argv[1]);
  if (!library) {
    std::fprintf(stderr, "hold_library: cannot load %s (error %lu)\n", argv[1], ::GetLastError());
    return 2;
  }
  if (FILE* ready = std::fopen(argv[2], "w"))
    std::fclose(ready);
  for (int tenth = 0; tenth < 3000; ++tenth) {
    if (::GetFileAttributesA(argv[3]) != INVALID_FILE_ATTRIBUTES) {
      ::FreeLibrary(library);
      return 0;
    }
    ::Sleep(100);
  }
  ::FreeLibrary(library);
  return 1;
}
