#pragma once
// Whether the library may do its work. Every entry point asks before it
// touches anything.

namespace pv {

// False while the library's start failed: every entry point then returns its
// failure value and does nothing else. Defined by each library's module.
bool driverUsable();

}  // namespace pv
