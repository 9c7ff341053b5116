#pragma once
// Load and unload of a driver library. Each driver library defines these two
// functions; the platform calls them when the library is loaded and unloaded
// (on POSIX from the library's constructor and destructor, on Windows from
// DllMain), so the calling order is fixed in one place.
namespace pv {

// Returns false when the library cannot work; it then stays loaded but inert
// on POSIX, and fails the load on Windows.
bool libraryStart();
void libraryExit();

}  // namespace pv
