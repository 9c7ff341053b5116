#include "autopatch/console_tables.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "autopatch/out_of_space.h"
#include "autopatch/patch_helpers.h"

namespace pv {
namespace {

using Columns = std::vector<std::string>;

struct ConsoleTableFile {
  std::unique_ptr<CSpreadSheet> PatchTables::*member;
  const char* fileName;
  Columns columns;
};

const std::array<ConsoleTableFile, 7>& consoleTableFiles() {
  static const std::array<ConsoleTableFile, 7> files = {{
      {&PatchTables::deviceTable,
       "Device.csv",
       {"DeviceId", "Name", "ShortName", "FamilyId", "SpanPan", "SpanTilt", "UserData"}},
      {&PatchTables::fixtureTable,
       "Fixture.csv",
       {"FixtureID", "Name", "SetID", "FixtureNo", "DeviceID", "InvertPan", "InvertTilt",
        "SwapPanTilt", "UserData", "GrData"}},
      {&PatchTables::fixtureAddressTable,
       "FixtureAddress.csv",
       {"FixtureAddressID", "FixtureID", "SetID", "ParameterGroup", "Port", "OffsetInPort"}},
      {&PatchTables::parameterTable,
       "Parameter.csv",
       {"ParameterId",    "ParameterType", "Name",       "ParameterNo",
        "Mode",           "DeviceId",      "Resolution", "GroupType",
        "PriorityRule",   "Track",         "Home",       "MsbOffset",
        "LsbOffset",      "Invert",        "ProfileIdx", "ParTypeRepeatCount",
        "ExcludeFromLib", "UserData",      "CatData",    "CatEnum"}},
      {&PatchTables::stepTable,
       "Step.csv",
       {"StepId", "StepNo", "Name", "ParameterId", "DeviceId", "MinValue", "MaxValue", "Type",
        "Time", "DarkGel", "StopperUp", "StopperDown", "RelativeSensitivity", "CatData",
        "CatEnum"}},
      {&PatchTables::wheelTable,
       "WheelAssignment.csv",
       {"WheelAssignmentID", "ParameterID", "DeviceID", "BankID", "PageNo", "WheelNo",
        "Sensitivity"}},
      {&PatchTables::setListTable, "SetList.csv", {"SetID", "Name", "UserData"}},
  }};
  return files;
}

constexpr const char* kSetNames[] = {"\"Channel\"", "\"Spot\"", "\"Matrix\""};

std::string withoutQuotes(std::string text) {
  std::erase(text, '"');
  return text;
}

struct FixtureLookup {
  std::int64_t fixtureId;
  std::int32_t rowsFound = 0;
};

// The columns of PatchTables::fixtureCells.
enum FixtureColumn : std::size_t { FixtureNoColumn, SetIdColumn, FixtureIdColumn, NameColumn };

// Counts the rows of the fixture table that hold this fixture of this set
// (the FixtureNo cell is its number, the SetID cell reads as the set) and
// takes the FixtureID of the last one. The number is matched whole: spot -1
// is not a fixture of spot -12.
FixtureLookup findFixture(const ColumnCache& fixtures, std::int32_t setNumber,
                          std::int32_t fixtureNumber) {
  FixtureLookup found{std::int64_t(setNumber) * 10000 + fixtureNumber};
  const std::vector<std::size_t>& rows =
      fixtures.rowsWithKey({std::to_string(fixtureNumber), std::to_string(setNumber)});
  found.rowsFound = static_cast<std::int32_t>(rows.size());
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (const auto& fixtureId = fixtures.cell(*row, FixtureIdColumn)) {
      found.fixtureId = cellNumber(*fixtureId);
      break;
    }
  }
  return found;
}

// The ordinal of the last fixture whose name contains the short name: the
// digits after the last underscore of its name (or the name's leading digits
// when it has none); 0 when there is no such fixture. A contains-test on
// purpose: a short name held in earlier names continues their numbering.
std::int64_t lastNameOrdinal(ColumnCache& fixtures, const std::string& shortName) {
  std::optional<std::size_t> row = fixtures.lastRowContaining(NameColumn, shortName);
  if (!row)
    return 0;
  const std::string& name = *fixtures.cell(*row, NameColumn);
  std::size_t underscore = name.rfind('_');
  if (underscore != std::string::npos && underscore > 0)
    return leadingNumber(name.substr(underscore + 1));
  return leadingNumber(name);
}

bool fitsInt32(std::int64_t value) {
  return value >= INT32_MIN && value <= INT32_MAX;
}

}  // namespace

void openConsoleTables(const std::string& workDir, PatchTables& tables) {
  tables.deviceNames.clear();
  tables.fixtureCells.clear();
  tables.parameterDeviceIds.clear();
  for (const ConsoleTableFile& file : consoleTableFiles()) {
    std::unique_ptr<CSpreadSheet>& table = tables.*file.member;
    if (workDir.empty()) {
      table.reset();
      continue;
    }
    table = std::make_unique<CSpreadSheet>(plainJoin(workDir, file.fileName), ",", false);
    // The header row goes into the same write that empties the table, so
    // the file is never empty without it.
    std::uint32_t failedBefore = table->FailedWrites();
    table->ClearTable(file.columns);
    stopWhenOutOfSpace(tables, *table, failedBefore);
  }
}

bool addFixtureRows(PatchTables& tables, const FixturePart& part) {
  CSpreadSheet& fixtures = *tables.fixtureTable;
  std::string shortName = withoutQuotes(part.shortName);
  tables.fixtureCells.sync(fixtures);
  FixtureLookup fixture = findFixture(tables.fixtureCells, part.setNumber, part.fixtureNumber);
  std::int64_t addressId = fixture.fixtureId * 1000 + fixture.rowsFound;
  if (!fitsInt32(fixture.fixtureId) || !fitsInt32(addressId))
    return false;
  std::string fixtureId = std::to_string(fixture.fixtureId);
  std::string setNumber = std::to_string(part.setNumber);
  int group = 2;
  if (fixture.rowsFound == 0) {
    std::int64_t ordinal = lastNameOrdinal(tables.fixtureCells, shortName) + 1;
    std::string name = "\"" + shortName + "_" + std::to_string(ordinal) + "\"";
    fixtures.PutRow({fixtureId, name, setNumber, std::to_string(part.fixtureNumber),
                     std::to_string(part.deviceId), "0", "0", "0", "", ""},
                    fixtures.RowCount() + 1, false);
    group = 1;
  }
  tables.fixtureAddressTable->PutRow(
      {std::to_string(addressId), fixtureId, setNumber, std::to_string(group),
       std::to_string(std::int64_t(part.portNum) + 1),
       std::to_string(std::int64_t(part.dmxChan) + 1)},
      0, false);
  return true;
}

void writeSetList(PatchTables& tables) {
  if (!tables.setListTable)
    return;
  CSpreadSheet& setList = *tables.setListTable;
  std::uint32_t failedBefore = setList.FailedWrites();
  std::int32_t rowsBefore = setList.RowCount();
  for (int set = 0; set < 3; ++set)
    setList.PutRow({std::to_string(set), kSetNames[set], ""}, 0, false);
  // On a full disk the list is whole or not there.
  if (stopWhenOutOfSpace(tables, setList, failedBefore))
    setList.CutRowsBackTo(rowsBefore);
}

void closePatchTables(PatchTables& tables) {
  tables.convertTable.reset();
  tables.idNameTable.reset();
  for (const ConsoleTableFile& file : consoleTableFiles())
    (tables.*file.member).reset();
}

}  // namespace pv
