#pragma once
// The device library: the library device folder, the scratch folder the
// device files are unpacked into, and the copy of a device's own table rows
// into the console patch tables.
#include <cstdint>
#include <string>

#include "autopatch/patch_folders.h"
#include "autopatch/patch_tables.h"

namespace pv {

// Which message a missing library device folder shows.
enum LibraryFolderMessage : int {
  DevicesFolderMessage = 169,
  VistrelDevicesFolderMessage = 170,
};

// The library folder joined with "Device"; when it does not exist the message
// of the variant is shown and the empty text returned.
std::string findLibraryDeviceFolder(const PatchFolders& folders, LibraryFolderMessage variant);

// The scratch folder (the library device folder joined with "Device"),
// created when missing; a link in its place is removed first, never followed.
// Empty when the library device folder is missing: no scratch folder is made
// or removed relative to the current folder then.
std::string unpackFolderPath(const PatchFolders& folders);

// Unpacks "<device name>.dhf" into the scratch folder's folder for the
// device, emptied first (a link in its place is removed, never followed);
// false, after a message, when that fails. A device name that names a
// Windows device in any step fails before anything is opened. An unpack
// that ran out of disk space says so and stops the download.
bool unpackDevice(const PatchFolders& folders, PatchTables& tables, const std::string& deviceName);

// The row of the device in the device table: the first whose Name cell,
// without its enclosing double quotes, is the device name; added from the
// device folder's "Device.csv" when there is none.
std::int32_t ensureDeviceRow(PatchTables& tables, const std::string& deviceName,
                             const std::string& deviceFolder);

// Copies the device's Parameter, Step (renumbered) and WheelAssignment rows,
// unless a parameter row's DeviceId cell already reads as the device id.
void copyDeviceRows(PatchTables& tables, const std::string& deviceFolder, std::int32_t deviceId);

// Removes the scratch folder with everything in it; false when that fails.
// Nothing to do (true) when there is no library device folder.
bool removeUnpackFolder(const PatchFolders& folders);

}  // namespace pv
