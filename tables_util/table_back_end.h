#pragma once
// What a table keeps in memory, and the interface of the store behind it.
// CSpreadSheet does every row operation on the in-memory rows itself; only
// loading, writing back, clearing and the backup go through a back end, so
// a new kind of table file needs a new back end and nothing else.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace pv {

struct SheetState {
  bool tableExists = false;  // the file or worksheet already has a header row
  bool keepBackup = false;
  bool isWorkbook = false;
  std::int32_t currentRow = 1;  // 1-based cursor of the reads that pass row 0
  std::int32_t rowCount = 0;    // header row included
  std::int16_t columnCount = 0;
  std::string sheetName;  // workbook only
  std::string filePath;   // exactly as the caller passed it
  std::string separator;  // may be longer than one character
  std::string lastError;  // never cleared on success
  std::vector<std::string> scratchFields;
  std::vector<std::string> headerFields;
  std::vector<std::string> rowLines;  // entry 0 is row 1, the header row

  // How a text table's file stands against rowLines. While fileInStep, the
  // file holds exactly the written form of the first linesInFile lines, and
  // fileStamp is its stamp as the table last saw it (its size, the bytes of
  // those lines), so lines added after them are appended to it. A change to
  // any of those lines puts the file out of step, and so does a file that
  // no longer has that stamp: it is then rewritten whole.
  bool fileInStep = false;
  std::size_t linesInFile = 0;
  platform::FileStamp fileStamp;
  bool byteOrderMark = false;   // the file starts with a UTF-8 one, written again
  bool fileUnreadable = false;  // it exists but could not be loaded: only ClearTable writes it
  // Write-backs that failed since the table was loaded, and the operating
  // system's code of the last of them that the system refused (0 while
  // none was), so that a caller can tell a full disk from other failures.
  std::uint32_t failedWrites = 0;
  int lastWriteError = 0;

  // Row `index` (from 0) was replaced, or a row was inserted before it.
  void lineChanged(std::size_t index) {
    if (index < linesInFile)
      fileInStep = false;
  }
};

class TableBackEnd {
 public:
  virtual ~TableBackEnd() = default;

  // Reads the whole table into `sheet`; called once, by the constructor.
  virtual bool LoadTable(SheetState& sheet) = 0;
  // Writes every row of `sheet` to the file or worksheet (a text table only
  // what its file does not hold yet, when that can simply be appended).
  virtual bool WriteBack(SheetState& sheet) = 0;
  // Removes every row and writes the table back. A text table given
  // `headerLine` keeps it as its one row, written in that same write, so the
  // file goes from its old rows straight to the header row.
  virtual bool ClearTable(SheetState& sheet, const std::string* headerLine) = 0;
  // Drops the rows after the first `rowCount` from the table and its file.
  virtual bool CutRowsBack(SheetState& sheet, std::size_t rowCount) = 0;
  virtual bool DropWorksheet(SheetState& sheet, const std::string& name) = 0;
  // Saves the table as loaded; clears keepBackup when that fails.
  virtual void MakeBackup(SheetState& sheet) = 0;
  virtual void LookupWorkbookDriver() {}
  // One empty field of the line that pads rows written beyond the end.
  virtual std::string EmptyField() const = 0;
};

std::unique_ptr<TableBackEnd> makeTextTableBackEnd();
std::unique_ptr<TableBackEnd> makeWorkbookBackEnd(const SheetState& sheet);

// The fields of one row line: cut at every whole separator, quotes and white
// space kept; a line without the separator is one field, unquoted when it
// both starts and ends with a double quote.
std::vector<std::string> splitRowLine(const std::string& line, const std::string& separator);

// The number of fields of a line, as a column count (saturating at the
// largest 16-bit count, the largest column a caller can name).
std::int16_t fieldCountOf(const std::string& line, const std::string& separator);

}  // namespace pv
