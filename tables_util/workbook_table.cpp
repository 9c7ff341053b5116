// Workbook tables (".xls"). This build has no spreadsheet database driver to
// reach a workbook through, so a workbook loads as an empty table and every
// write, drop and clear fails with a message; the row operations of
// CSpreadSheet work on the in-memory rows as for any table.
#include "tables_util/table_back_end.h"

namespace pv {
namespace {

constexpr char kNoDatabaseDriver[] = "No spreadsheet database driver is available\n";
constexpr char kErrorDeletingSheet[] = "Error deleting sheet\n";
constexpr char kBackupSheetName[] = "CSpreadSheetBackup";

class WorkbookBackEnd : public TableBackEnd {
 public:
  bool LoadTable(SheetState& sheet) override { return failWithoutDriver(sheet); }

  bool WriteBack(SheetState& sheet) override { return failWithoutDriver(sheet); }

  bool DropWorksheet(SheetState& sheet, const std::string&) override {
    return failWithoutDriver(sheet);
  }

  bool ClearTable(SheetState& sheet) override {
    if (DropWorksheet(sheet, sheet.sheetName))
      return true;
    sheet.lastError = kErrorDeletingSheet;
    return false;
  }

  // The backup is a worksheet of its own in the same workbook.
  void MakeBackup(SheetState& sheet) override {
    std::string tableSheet = sheet.sheetName;
    sheet.sheetName = kBackupSheetName;
    sheet.tableExists = false;
    if (!WriteBack(sheet))
      sheet.keepBackup = false;
    sheet.tableExists = true;
    sheet.sheetName = tableSheet;
    sheet.currentRow = 1;
  }

  std::string EmptyField() const override { return "\" \""; }

 private:
  static bool failWithoutDriver(SheetState& sheet) {
    sheet.lastError = kNoDatabaseDriver;
    return false;
  }
};

}  // namespace

std::unique_ptr<TableBackEnd> makeWorkbookBackEnd(const SheetState&) {
  return std::make_unique<WorkbookBackEnd>();
}

}  // namespace pv
