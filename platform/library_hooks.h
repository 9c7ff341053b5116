#pragma once
// Load and unload of a driver library. Each driver library defines these two
// functions; the platform calls them when the library is loaded and unloaded
// (on POSIX from the library's constructor and destructor, on Windows from
// DllMain), so the calling order is fixed in one place.
namespace pv {

// Returns false when the library cannot work; it then stays loaded but inert
// on POSIX, and fails the load on Windows.
bool libraryStart();

// `processEnding` is true when the whole process ends without unloading the
// library first and the system has already ended its other threads (Windows):
// the receiver must then not be waited for, but the module's own objects are
// still destroyed (so the folder settings are written back).
void libraryExit(bool processEnding);

}  // namespace pv
