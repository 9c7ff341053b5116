#pragma once
// The two conversion tables of a local patch download: host type text to
// console device id, and console device id to console device name.
#include <optional>
#include <string>

#include "autopatch/patch_folders.h"
#include "autopatch/patch_tables.h"

namespace pv {

// Opens the conversion table and the id table in the library device folder.
void openConversionTables(const PatchFolders& folders, PatchTables& tables);

// The console device name for the host's type text. Nothing, after a message,
// when a translation is missing; a missing key is added to its table with an
// empty translation for the user to fill in.
std::optional<std::string> resolveDeviceName(PatchTables& tables, const std::string& type);

}  // namespace pv
