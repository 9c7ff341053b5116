#include "autopatch/conversion_tables.h"

#include <vector>

#include "autopatch/device_library.h"
#include "autopatch/patch_helpers.h"

namespace pv {
namespace {

constexpr char kConvertTableFile[] = "VistrelConvertTable.csv";
constexpr char kIdNameTableFile[] = "IdToNameTable.csv";

constexpr char kHostNameColumn[] = "VistrelName";
constexpr char kDeviceIdColumn[] = "HalcynID";
constexpr char kDeviceNameColumn[] = "HalcynName";

constexpr char kConversionTableMissing[] = "The Conversion table is missing..";
constexpr char kTypeMissing[] =
    "The Vistrel %s device name entery is missing in the VistrelConvertTable.csv.";
constexpr char kIdOfTypeMissing[] =
    "The Halcyn id for %s device.\nIs missing in the VistrelConvertTable.csv table.";
constexpr char kIdMissing[] = "The Halcyn id %s .\nIs missing in the IdToNameTable.csv table.";
constexpr char kNameOfIdMissing[] =
    "The halcyn name for Id %s.\nis missing in the IdToNameTable.csv table.";

// What a lookup of `key` in a two-column translation table found.
enum class Lookup { found, emptyTranslation, noRow };

// The first row whose key cell equals `key` exactly (quotes included) and
// whose translation cell can be read.
Lookup translate(CSpreadSheet& table, const std::string& keyColumn,
                 const std::string& translationColumn, const std::string& key,
                 std::string& translation) {
  std::string cell;
  for (std::int32_t row = 2; row <= table.RowCount(); ++row) {
    if (!table.GetCellByField(cell, keyColumn, row, false) || cell != key)
      continue;
    if (!table.GetCellByField(translation, translationColumn, row, false))
      continue;
    return translation.empty() ? Lookup::emptyTranslation : Lookup::found;
  }
  return Lookup::noRow;
}

// Adds the row (key, empty translation), written to the file at once.
void addMissingKey(CSpreadSheet& table, const std::string& key) {
  table.PutRow({key, ""}, 0, false);
}

}  // namespace

void openConversionTables(const PatchFolders& folders, PatchTables& tables) {
  std::string convertFolder = findLibraryDeviceFolder(folders, VistrelDevicesFolderMessage);
  tables.convertTable =
      std::make_unique<CSpreadSheet>(joinedPath(convertFolder, kConvertTableFile), ",", false);
  std::string idFolder = findLibraryDeviceFolder(folders, DevicesFolderMessage);
  tables.idNameTable =
      std::make_unique<CSpreadSheet>(joinedPath(idFolder, kIdNameTableFile), ",", false);
}

std::optional<std::string> resolveDeviceName(PatchTables& tables, const std::string& type) {
  CSpreadSheet& convert = *tables.convertTable;
  if (convert.RowCount() <= 1) {
    showApplicationMessage(kConversionTableMissing);
    return std::nullopt;
  }
  std::string id;
  switch (translate(convert, kHostNameColumn, kDeviceIdColumn, type, id)) {
    case Lookup::emptyTranslation:
      showMessage(fillText(kIdOfTypeMissing, type));
      return std::nullopt;
    case Lookup::noRow:
      addMissingKey(convert, type);
      showMessage(fillText(kTypeMissing, type));
      return std::nullopt;
    case Lookup::found:
      break;
  }
  std::string name;
  switch (translate(*tables.idNameTable, kDeviceIdColumn, kDeviceNameColumn, id, name)) {
    case Lookup::emptyTranslation:
      showMessage(fillText(kNameOfIdMissing, id));
      return std::nullopt;
    case Lookup::noRow:
      addMissingKey(*tables.idNameTable, id);
      showMessage(fillText(kIdMissing, id));
      return std::nullopt;
    case Lookup::found:
      break;
  }
  return name;
}

}  // namespace pv
