#include "autopatch/conversion_tables.h"

#include <vector>

#include "autopatch/device_library.h"
#include "autopatch/out_of_space.h"
#include "autopatch/patch_helpers.h"

namespace pv {
namespace {

constexpr char kConvertTableFile[] = "VistrelConvertTable.csv";
constexpr char kIdNameTableFile[] = "IdToNameTable.csv";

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

// The column of the translation in PatchTables::convertRows and idNameRows.
constexpr std::size_t kTranslationColumn = 1;

// The first row whose key cell equals `key` exactly (quotes included) and
// whose translation cell can be read: one look-up however many rows the
// table holds, with the rows filed by their key once.
Lookup translate(CSpreadSheet& table, ColumnCache& rows, const std::string& key,
                 std::string& translation) {
  rows.sync(table);
  for (std::size_t row : rows.rowsWithKey({key})) {
    const std::optional<std::string>& cell = rows.cell(row, kTranslationColumn);
    if (!cell)
      continue;
    translation = *cell;
    return translation.empty() ? Lookup::emptyTranslation : Lookup::found;
  }
  return Lookup::noRow;
}

// Adds the row (key, empty translation), written to the file at once, and
// tells the user with `message`; a full disk is told instead, and stops the
// download.
void addMissingKey(PatchTables& tables, CSpreadSheet& table, const std::string& key,
                   const std::string& message) {
  std::uint32_t failedBefore = table.FailedWrites();
  table.PutRow({key, ""}, 0, false);
  if (!stopWhenOutOfSpace(tables, table, failedBefore))
    showMessage(message);
}

}  // namespace

void openConversionTables(const PatchFolders& folders, PatchTables& tables) {
  std::string convertFolder = findLibraryDeviceFolder(folders, VistrelDevicesFolderMessage);
  tables.convertTable =
      std::make_unique<CSpreadSheet>(joinedPath(convertFolder, kConvertTableFile), ",", false);
  std::string idFolder = findLibraryDeviceFolder(folders, DevicesFolderMessage);
  tables.idNameTable =
      std::make_unique<CSpreadSheet>(joinedPath(idFolder, kIdNameTableFile), ",", false);
  tables.convertRows.clear();
  tables.idNameRows.clear();
}

std::optional<std::string> resolveDeviceName(PatchTables& tables, const std::string& type) {
  CSpreadSheet& convert = *tables.convertTable;
  if (convert.RowCount() <= 1) {
    showApplicationMessage(kConversionTableMissing);
    return std::nullopt;
  }
  std::string id;
  switch (translate(convert, tables.convertRows, type, id)) {
    case Lookup::emptyTranslation:
      showMessage(fillText(kIdOfTypeMissing, type));
      return std::nullopt;
    case Lookup::noRow:
      addMissingKey(tables, convert, type, fillText(kTypeMissing, type));
      return std::nullopt;
    case Lookup::found:
      break;
  }
  std::string name;
  switch (translate(*tables.idNameTable, tables.idNameRows, id, name)) {
    case Lookup::emptyTranslation:
      showMessage(fillText(kNameOfIdMissing, id));
      return std::nullopt;
    case Lookup::noRow:
      addMissingKey(tables, *tables.idNameTable, id, fillText(kIdMissing, id));
      return std::nullopt;
    case Lookup::found:
      break;
  }
  return name;
}

}  // namespace pv
