// Runs the driver's start and exit hooks from DllMain. A failed start fails
// LoadLibrary. The exit hook runs under the loader lock: it may stop the
// receiver by its flags (the thread leaves its loop without needing the lock)
// but can never see a thread end, since ending needs the lock too.
#include <windows.h>

#include "platform/library_hooks.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // The driver has no per-thread work. With the runtime's TLS the loader
      // calls in at every thread start and end all the same (see windows.md).
      ::DisableThreadLibraryCalls(instance);
      return pv::libraryStart() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      // `reserved` is set when the whole process ends: Windows has then
      // already terminated every other thread, the receiver included, so it
      // must not be waited for.
      pv::libraryExit(reserved != nullptr);
      return TRUE;
    default:
      return TRUE;
  }
}
