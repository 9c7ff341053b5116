/*
 * Keeps the table's rows as separator-joined text lines in SheetState and does every row operation
 * on them in memory. Only loading, writing, clearing, cutting and the backup go to a back end,
 * chosen by the file name. PutRow checks the row, places its line in rowLines, keeps rowCount
 * equal to the number of lines and then writes back. Reads split a stored line into fields on
 * demand: GetRow moves the shared currentRow cursor, and GetCell puts it back. Column names become
 * 1-based numbers, taken either from one or two letters or from the header fields.
 */
#include "tables_util/spreadsheet.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/text_case.h"

namespace pv {
namespace {

constexpr char kRowBeyondEnd[] =
    "Desired row is greater than total number of rows in spreadsheet\n";
constexpr char kColumnZero[] = "Column cannot be zero\n";
constexpr char kColumnNegative[] = "Column cannot be negative\n";
constexpr char kRowNegative[] = "Row cannot be negative\n";
constexpr char kErrorReadingRow[] = "Error reading row\n";
constexpr char kInvalidColumnName[] = "Invalid field name or column alphabet\n";
constexpr char kDuplicateHeaderField[] = "Duplicate header row field:";
constexpr char kFewerHeaderColumns[] =
    "Number of columns in new header row cannot be less than the number of columns in previous "
    "header row";
constexpr char kNoHeaderRow[] = "No header row. Add header row first\n";
constexpr char kTooManyValues[] =
    "Number of columns to be added cannot be greater than the number of fields\n";
constexpr char kProblemsAddingHeaders[] = "Problems with adding headers\n";
constexpr char kWorkbookSeparator[] = ",;.?";

// Column counts are capped at 32767, the largest int16_t, because column numbers and ColumnCount
// are 16-bit. For example, 40000 fields give 32767.
constexpr std::size_t kMostColumns = std::numeric_limits<std::int16_t>::max();

std::int16_t columnCountFor(std::size_t fields) {
  return static_cast<std::int16_t>(std::min(fields, kMostColumns));
}

// Case is ignored, so "DATA.XLS" also names a workbook.
bool namesWorkbook(const std::string& path) {
  return endsWithIgnoringCase(path, ".xls");
}

// Fields are joined as they are, with no quoting. {"a","b"} with ";" gives "a;b", and an empty
// vector gives an empty line.
std::string joinRowFields(const std::vector<std::string>& values, const std::string& separator) {
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0)
      line += separator;
    line += values[i];
  }
  return line;
}

// Column letters are not checked for being letters; each is taken as a signed byte.
int letterValue(char c) {
  // After upper-casing, 'A' (65) gives 1 and 'Z' (90) gives 26.
  return static_cast<signed char>(c) - 64;
}

}  // namespace

std::vector<std::string> splitRowLine(const std::string& line, const std::string& separator) {
  // An empty separator would be found everywhere; such a line is one field.
  if (separator.empty() || line.find(separator) == std::string::npos) {
    // A line made of a single double quote both starts and ends with one. It is handled on its own
    // and gives one empty field.
    bool quoted = !line.empty() && line.front() == '"' && line.back() == '"';
    if (!quoted)
      return {line};
    return {line.size() == 1 ? std::string() : line.substr(1, line.size() - 2)};
  }
  std::vector<std::string> fields;
  std::size_t start = 0;
  // With "," the line "a,,b," gives "a", "", "b" and "". The final push always adds the text after
  // the last separator, even when it is empty.
  for (std::size_t at = line.find(separator); at != std::string::npos;
       at = line.find(separator, start)) {
    fields.push_back(line.substr(start, at - start));
    start = at + separator.size();
  }
  fields.push_back(line.substr(start));
  return fields;
}

std::int16_t fieldCountOf(const std::string& line, const std::string& separator) {
  // An empty separator makes every line one field, as in splitRowLine.
  if (separator.empty())
    return 1;
  std::size_t fields = 1;
  // The search resumes after each whole separator, so with ";;" the line "a;;b" counts 2. Counting
  // stops at the cap.
  for (std::size_t at = line.find(separator); at != std::string::npos && fields < kMostColumns;
       at = line.find(separator, at + separator.size())) {
    ++fields;
  }
  return columnCountFor(fields);
}

CSpreadSheet::CSpreadSheet(std::string filePath, std::string sheetOrSeparator, bool keepBackup) {
  sheet.keepBackup = keepBackup;
  sheet.filePath = std::move(filePath);
  // For a workbook the second argument is the worksheet name, and rows are joined and split with
  // the fixed kWorkbookSeparator.
  if (namesWorkbook(sheet.filePath)) {
    sheet.isWorkbook = true;
    sheet.sheetName = std::move(sheetOrSeparator);
    sheet.separator = kWorkbookSeparator;
    backEnd = makeWorkbookBackEnd(sheet);
  } else {
    sheet.separator = std::move(sheetOrSeparator);
    backEnd = makeTextTableBackEnd();
  }
  // A backup is made only after a successful load of a table that has a header row.
  if (LoadTable() && sheet.keepBackup && sheet.tableExists)
    backEnd->MakeBackup(sheet);
}

CSpreadSheet::~CSpreadSheet() = default;

bool CSpreadSheet::LoadTable() {
  return backEnd->LoadTable(sheet);
}

bool CSpreadSheet::WriteBack() {
  return backEnd->WriteBack(sheet);
}

void CSpreadSheet::LookupWorkbookDriver() {
  backEnd->LookupWorkbookDriver();
}

bool CSpreadSheet::ClearTable() {
  return backEnd->ClearTable(sheet, nullptr);
}

bool CSpreadSheet::ClearTable(std::vector<std::string> headerRow) {
  // A worksheet is dropped and made anew by statements of their own anyway.
  if (sheet.isWorkbook)
    return ClearTable() && SetHeaderRow(std::move(headerRow), true);
  // For a text table the header line is built here, so that the back end writes it in the same
  // rewrite that empties the file.
  std::string headerLine = joinRowFields(headerRow, sheet.separator);
  bool written = backEnd->ClearTable(sheet, &headerLine);
  // What SetHeaderRow leaves on a table without a header row; the change
  // stays in memory also when the write failed, as every change does.
  sheet.headerFields = std::move(headerRow);
  sheet.columnCount = columnCountFor(sheet.headerFields.size());
  return written;
}

bool CSpreadSheet::CutRowsBackTo(std::int32_t rowCount) {
  // A negative count is rejected before the cast to size_t, where it would turn into a huge count.
  if (rowCount < 0) {
    sheet.lastError = kRowNegative;
    return false;
  }
  return backEnd->CutRowsBack(sheet, static_cast<std::size_t>(rowCount));
}

bool CSpreadSheet::DropWorksheet(std::string name) {
  return backEnd->DropWorksheet(sheet, name);
}

bool CSpreadSheet::SetHeaderRow(std::vector<std::string> fields, bool replace) {
  if (!sheet.tableExists) {
    // With no header row yet, columnCount comes from the new fields first. That way
    // CheckWorkbookHeader's length test passes and padding uses the new width.
    sheet.columnCount = columnCountFor(fields.size());
    return PutRow(std::move(fields), 1, true);
  }
  if (replace)
    return PutRow(std::move(fields), 1, true);
  return ExtendHeaderRow(fields);
}

bool CSpreadSheet::ExtendHeaderRow(const std::vector<std::string>& fields) {
  // Reads the header again from row 1. As a side effect this moves the GetRow cursor to row 2.
  if (!GetRow(sheet.scratchFields, 1))
    return false;
  // Only clashes with the existing header are checked here. Duplicates among the new fields are
  // caught by CheckWorkbookHeader when PutRow writes row 1.
  if (sheet.isWorkbook) {
    for (const std::string& field : fields) {
      const auto& header = sheet.headerFields;
      if (std::find(header.begin(), header.end(), field) != header.end()) {
        sheet.lastError = kDuplicateHeaderField + field + "\n";
        return false;
      }
    }
  }
  sheet.scratchFields.insert(sheet.scratchFields.end(), fields.begin(), fields.end());
  std::size_t extendedCount = sheet.scratchFields.size();
  if (!PutRow(sheet.scratchFields, 1, true)) {
    // This message replaces whatever PutRow left in lastError.
    sheet.lastError = kProblemsAddingHeaders;
    return false;
  }
  // The count never shrinks: a table with 5 columns whose header grows to 4 fields keeps 5.
  sheet.columnCount = std::max(sheet.columnCount, columnCountFor(extendedCount));
  return true;
}

bool CSpreadSheet::CheckWorkbookHeader(const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Each field is compared only with those after it, so {"a","b","a"} reports "a".
    if (std::find(values.begin() + static_cast<std::ptrdiff_t>(i) + 1, values.end(), values[i]) !=
        values.end()) {
      sheet.lastError = kDuplicateHeaderField + values[i] + "\n";
      return false;
    }
  }
  // A negative count is treated as 0. A new workbook header must have at least as many fields as
  // there are columns.
  if (values.size() < static_cast<std::size_t>(std::max<std::int16_t>(sheet.columnCount, 0))) {
    sheet.lastError = kFewerHeaderColumns;
    return false;
  }
  sheet.columnCount = columnCountFor(values.size());
  return true;
}

bool CSpreadSheet::PutRow(std::vector<std::string> values, std::int32_t row, bool replace) {
  if (row < 0) {
    sheet.lastError = kRowNegative;
    return false;
  }
  if (row == 1) {
    if (sheet.isWorkbook && !CheckWorkbookHeader(values))
      return false;
    // Writing row 1 always replaces the header fields in memory, whether or not the write-back
    // succeeds.
    sheet.headerFields = values;
  } else if (sheet.isWorkbook && sheet.columnCount == 0) {
    sheet.lastError = kNoHeaderRow;
    return false;
  }
  if (sheet.isWorkbook && values.size() > sheet.headerFields.size()) {
    sheet.lastError = kTooManyValues;
    return false;
  }
  // A text table has no width limit: a longer row widens columnCount instead of being rejected.
  if (!sheet.isWorkbook && columnCountFor(values.size()) > sheet.columnCount) {
    sheet.columnCount = columnCountFor(values.size());
  }
  PlaceRowLine(joinRowFields(values, sheet.separator), row, replace);
  // The row stays in memory either way; a failed write is reported so that
  // the caller does not take the file for saved.
  return WriteBack();
}

void CSpreadSheet::PlaceRowLine(std::string line, std::int32_t row, bool replace) {
  auto& lines = sheet.rowLines;
  // index is row - 1. Row 0 takes the append branch and never uses it.
  auto index = static_cast<std::size_t>(row) - 1;
  if (row == 0) {
    lines.push_back(std::move(line));
  } else if (index < lines.size()) {
    // Marked before the change, so that a line already in the file that gets replaced, or shifted
    // by an insert, forces a whole rewrite instead of an append.
    sheet.lineChanged(index);
    if (replace) {
      lines[index] = std::move(line);
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
    }
  } else {
    // Example: with 3 lines, row 6 gives index 5. Two padding rows become rows 4 and 5, and the
    // line becomes row 6. Row 4 needs no padding. The cursor is then set to the written row.
    std::string emptyRow = EmptyRowLine();
    while (lines.size() < index)
      lines.push_back(emptyRow);
    lines.push_back(std::move(line));
    sheet.currentRow = row;
  }
  // The count always follows the lines, so that rows written after a
  // repeated header row land where RowCount() says they do.
  sheet.rowCount = static_cast<std::int32_t>(lines.size());
}

std::string CSpreadSheet::EmptyRowLine() const {
  // With the text back end's "\"\"" and 3 columns joined by ",", the padding line is "","","".
  std::vector<std::string> fields(
      static_cast<std::size_t>(std::max<std::int16_t>(sheet.columnCount, 0)),
      backEnd->EmptyField());
  return joinRowFields(fields, sheet.separator);
}

bool CSpreadSheet::GetRow(std::vector<std::string>& fields, std::int32_t row) {
  if (row < 0) {
    sheet.lastError = kRowNegative;
    return false;
  }
  auto lineCount = sheet.rowLines.size();
  // A row equal to the line count is the last row. Row 0 with the cursor past the end fails
  // without setting lastError.
  if (static_cast<std::size_t>(row) > lineCount) {
    sheet.lastError = kRowBeyondEnd;
    return false;
  }
  if (row == 0 && static_cast<std::size_t>(sheet.currentRow) > lineCount)
    return false;
  if (row != 0)
    sheet.currentRow = row;
  fields =
      splitRowLine(sheet.rowLines[static_cast<std::size_t>(sheet.currentRow) - 1], sheet.separator);
  // The cursor moves on after every read, so repeated GetRow calls with row 0 walk through the
  // rows.
  ++sheet.currentRow;
  return true;
}

bool CSpreadSheet::GetCell(std::string& value, std::int16_t column, std::int32_t row) {
  if (column == 0) {
    sheet.lastError = kColumnZero;
    return false;
  }
  if (column < 0) {
    sheet.lastError = kColumnNegative;
    return false;
  }
  if (row < 0) {
    sheet.lastError = kRowNegative;
    return false;
  }
  // The cursor is saved and restored, so that reading a cell does not disturb a running GetRow(…,
  // 0) walk.
  std::int32_t rememberedRow = sheet.currentRow;
  bool read = GetRow(sheet.scratchFields, row);
  sheet.currentRow = rememberedRow;
  if (!read) {
    sheet.lastError = kErrorReadingRow;
    return false;
  }
  auto wanted = static_cast<std::size_t>(column);
  // A row shorter than the column gives an empty value and false, and leaves lastError as it was.
  if (sheet.scratchFields.size() < wanted) {
    value.clear();
    return false;
  }
  value = sheet.scratchFields[wanted - 1];
  return true;
}

bool CSpreadSheet::GetCellByField(std::string& value, std::string columnName, std::int32_t row,
                                  bool byLetters) {
  std::int16_t column = ColumnNumber(std::move(columnName), byLetters);
  // ColumnNumber has already set lastError.
  if (column == 0)
    return false;
  return GetCell(value, column, row);
}

std::int32_t CSpreadSheet::FindRow(std::string value, std::int16_t column, std::int32_t startRow,
                                   bool backward) {
  if (column == 0) {
    sheet.lastError = kColumnZero;
    return 0;
  }
  if (column < 0) {
    sheet.lastError = kColumnNegative;
    return 0;
  }
  if (startRow < 0) {
    sheet.lastError = kRowNegative;
    return 0;
  }
  // With fewer than 2 rows there is nothing besides a header to search.
  if (sheet.rowCount < 2)
    return 0;
  auto cellContains = [&](std::int32_t row) {
    std::string cell;
    if (!GetCell(cell, column, row))
      return false;
    // Quotes are removed before the substring test, so the value x matches the cell "x1" even when
    // it is stored quoted.
    cell.erase(std::remove(cell.begin(), cell.end(), '"'), cell.end());
    return cell.find(value) != std::string::npos;
  };
  if (backward) {
    // A 64-bit counter is used so that stepping past rowCount, or below a startRow of 0, cannot
    // overflow.
    for (std::int64_t row = sheet.rowCount; row >= startRow; --row) {
      if (cellContains(static_cast<std::int32_t>(row)))
        return static_cast<std::int32_t>(row);
    }
  } else {
    for (std::int64_t row = startRow; row <= sheet.rowCount; ++row) {
      if (cellContains(static_cast<std::int32_t>(row)))
        return static_cast<std::int32_t>(row);
    }
  }
  return 0;
}

std::int32_t CSpreadSheet::FindRowByField(std::string value, std::string columnName,
                                          std::int32_t startRow, bool backward, bool byLetters) {
  std::int16_t column = ColumnNumber(std::move(columnName), byLetters);
  if (column == 0)
    return 0;
  return FindRow(std::move(value), column, startRow, backward);
}

std::int16_t CSpreadSheet::ColumnNumber(std::string name, bool byLetters) {
  if (byLetters) {
    // Letters are upper-cased first, so "iv" and "IV" both give 9 * 26 + 22 = 256. Names of three
    // or more letters fall through to the header lookup.
    toUpperAscii(name);
    if (name.size() == 1)
      return static_cast<std::int16_t>(letterValue(name[0]));
    if (name.size() == 2) {
      return static_cast<std::int16_t>(letterValue(name[0]) * 26 + letterValue(name[1]));
    }
  }
  const auto& header = sheet.headerFields;
  auto found = std::find(header.begin(), header.end(), name);
  // When the name is not found, position equals the header size. It is used only when found is
  // valid.
  auto position = static_cast<std::size_t>(found - header.begin());
  if (found != header.end() && position < kMostColumns) {
    return static_cast<std::int16_t>(position + 1);
  }
  // 0 stands for no column, and callers return on it without setting a message of their own.
  sheet.lastError = kInvalidColumnName;
  return 0;
}

}  // namespace pv
