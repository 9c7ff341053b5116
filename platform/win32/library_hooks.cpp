// Runs the driver's start and exit hooks from DllMain. A failed start fails
// LoadLibrary. The exit hook runs under the loader lock: it may stop the
// receiver by its flags (the thread leaves its loop and clears its alive flag
// without needing the lock) but must never wait for a thread to end.
#include <windows.h>

#include "platform/library_hooks.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // The driver has no per-thread work; this spares the loader the calls.
      ::DisableThreadLibraryCalls(instance);
      return pv::libraryStart() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      // `reserved` is set when the whole process ends: Windows has then
      // already terminated every other thread, the receiver included, without
      // letting it clear its alive flag, so it must not be waited for.
      pv::libraryExit(reserved != nullptr);
      return TRUE;
    default:
      return TRUE;
  }
}
