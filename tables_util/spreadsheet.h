#pragma once
// A table file held in memory as one text line per row. Row 1 is the header
// row; rows and columns count from 1. Every change is written back to the
// file at once. Failures give false (or 0) and leave a message, ending in
// "\n", in LastErrorText(); nothing is thrown.
//
// Text tables are lines of fields joined by a separator, each line ending in
// CR LF when written. Rows added at the end are appended to the file; other
// changes rewrite it through a temporary file, so the old file is never lost.
// A file whose name ends in ".xls" is a workbook table, kept by its own back
// end.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tables_util/table_back_end.h"

namespace pv {

class CSpreadSheet {
 public:
  // Loads the table at once. For a workbook the second argument is the
  // worksheet name, otherwise the field separator.
  CSpreadSheet(std::string filePath, std::string sheetOrSeparator, bool keepBackup);
  ~CSpreadSheet();
  CSpreadSheet(const CSpreadSheet&) = delete;
  CSpreadSheet& operator=(const CSpreadSheet&) = delete;

  // Sets the header row (replace, or while the file has none) or appends the
  // fields to the existing header row.
  bool SetHeaderRow(std::vector<std::string> fields, bool replace);
  bool ClearTable();
  // ClearTable and then SetHeaderRow with replace set, in one write-back: a
  // text table's file goes from its old rows straight to the header row and
  // is never empty in between, also for a process killed half way.
  bool ClearTable(std::vector<std::string> headerRow);
  bool DropWorksheet(std::string name);

  // Row 0 appends; a row within the table is replaced or inserted before;
  // a row beyond the end is reached by padding with empty rows.
  bool PutRow(std::vector<std::string> values, std::int32_t row, bool replace);
  // Row 0 reads the current row and moves the cursor on.
  bool GetRow(std::vector<std::string>& fields, std::int32_t row);
  // Row 0 reads the current row; the cursor is left where it was.
  bool GetCell(std::string& value, std::int16_t column, std::int32_t row);
  bool GetCellByField(std::string& value, std::string columnName, std::int32_t row, bool byLetters);
  // The first row visited whose cell contains the value (quotes in the cell
  // ignored), or 0.
  std::int32_t FindRow(std::string value, std::int16_t column, std::int32_t startRow,
                       bool backward);
  std::int32_t FindRowByField(std::string value, std::string columnName, std::int32_t startRow,
                              bool backward, bool byLetters);
  // A column letter ("A", "IV") or a header field, as a column number; 0 if none.
  std::int16_t ColumnNumber(std::string name, bool byLetters);

  // Drops every row after the first `rowCount`, in memory and in the file:
  // rows a caller added and takes back. A text table's file is cut short,
  // which needs no room on the disk.
  bool CutRowsBackTo(std::int32_t rowCount);

  bool WriteBack();
  bool LoadTable();
  void LookupWorkbookDriver();

  std::int32_t RowCount() const { return sheet.rowCount; }
  std::int16_t ColumnCount() const { return sheet.columnCount; }
  const std::string& LastErrorText() const { return sheet.lastError; }
  const std::string& FilePath() const { return sheet.filePath; }
  // How many write-backs failed since the table was loaded, and the
  // operating system's code for the last one the system refused (0 when
  // none did): a full disk tells itself from other failures there.
  std::uint32_t FailedWrites() const { return sheet.failedWrites; }
  int LastWriteError() const { return sheet.lastWriteError; }

 private:
  std::string EmptyRowLine() const;
  void PlaceRowLine(std::string line, std::int32_t row, bool replace);
  bool CheckWorkbookHeader(const std::vector<std::string>& values);
  bool ExtendHeaderRow(const std::vector<std::string>& fields);

  SheetState sheet;
  std::unique_ptr<TableBackEnd> backEnd;
};

}  // namespace pv
