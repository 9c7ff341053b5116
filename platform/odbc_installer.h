#pragma once
// The ODBC installer's list of installed drivers. The installer library is
// bound at run time, so a machine without it still loads the driver.
#include <string>

namespace pv::platform {

// Fills `buffer` (`size` bytes) as SQLGetInstalledDrivers does: NUL-terminated
// driver names, an empty name last. False when the installer library or its
// function cannot be bound, or when the call fails. A bool, not a code: the
// installer keeps its errors to itself (SQLInstallerError), and a library
// that is not there is no failure but a machine without the installer.
bool odbcInstalledDrivers(char* buffer, unsigned short size);

}  // namespace pv::platform
