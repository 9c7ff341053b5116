#include "autopatch/out_of_space.h"

#include "autopatch/patch_helpers.h"
#include "platform/files.h"

namespace pv {
namespace {

// The table's message for a write-back that failed, without its line end.
constexpr char kTableNotWritten[] = "Error writing file";

bool failedForLackOfSpace(const CSpreadSheet& table, std::uint32_t failedBefore) {
  return table.FailedWrites() != failedBefore &&
         platform::isOutOfSpaceError(table.LastWriteError());
}

void stopForTable(PatchTables& tables, const CSpreadSheet& table) {
  stopForLackOfSpace(tables, kTableNotWritten, table.LastWriteError(), table.FilePath());
}

}  // namespace

void stopForLackOfSpace(PatchTables& tables, const std::string& text, int code,
                        const std::string& path) {
  if (tables.outOfSpace)
    return;
  tables.outOfSpace = true;
  showMessage(withSystemReason(text, code, path));
}

bool stopWhenOutOfSpace(PatchTables& tables, const CSpreadSheet& table,
                        std::uint32_t failedBefore) {
  if (!failedForLackOfSpace(table, failedBefore))
    return false;
  stopForTable(tables, table);
  return true;
}

EntryMarks::EntryMarks(PatchTables& tables) : tables_(tables), stepCounter_(tables.stepCounter) {
  for (CSpreadSheet* table :
       {tables.deviceTable.get(), tables.fixtureTable.get(), tables.fixtureAddressTable.get(),
        tables.parameterTable.get(), tables.stepTable.get(), tables.wheelTable.get()}) {
    if (table)
      marks_.push_back({table, table->RowCount(), table->FailedWrites()});
  }
}

bool EntryMarks::stopWhenOutOfSpace() {
  const CSpreadSheet* full = nullptr;
  for (const Mark& mark : marks_) {
    if (!full && failedForLackOfSpace(*mark.table, mark.failedWrites))
      full = mark.table;
  }
  if (!full)
    return false;
  // Cutting the files short needs no room, so the tables hold only whole
  // entries again: never a fixture without its address rows.
  for (const Mark& mark : marks_)
    mark.table->CutRowsBackTo(mark.rows);
  tables_.stepCounter = stepCounter_;
  stopForTable(tables_, *full);
  return true;
}

}  // namespace pv
