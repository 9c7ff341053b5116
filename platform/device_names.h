#pragma once
// Windows device names. Opening "COM3.dhf" or creating "nul" on Windows
// reaches a device, not a file, whatever the folder or the extension. The
// device library may be shared with Windows machines, so such names are
// refused on every system.
#include <string>

namespace pv::platform {

// True when one name (a single path step) names a Windows device: CON, PRN,
// AUX, NUL, COM0 to COM9, LPT0 to LPT9 (the superscript digits 1, 2 and 3
// included), CONIN$ or CONOUT$, in any case, as the part before the first dot
// or colon with any trailing spaces dropped ("com3.csv", "NUL .dhf",
// "aux.tar.gz", "COM3:").
bool isReservedDeviceName(const std::string& name);

}  // namespace pv::platform
