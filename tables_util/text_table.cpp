// Text tables: one line per row, each line ending in CR LF when written.
#include <algorithm>

#include "platform/files.h"
#include "platform/options.h"
#include "tables_util/table_back_end.h"

namespace pv {
namespace {

constexpr char kErrorOpening[] = "Error in opening file\n";
constexpr char kErrorWriting[] = "Error writing file\n";
constexpr char kRowBeyondEnd[] =
    "Desired row is greater than total number of rows in spreadsheet\n";

// The lines splitLines() makes of the bytes, counted before any is made.
std::size_t lineCountOf(const std::string& bytes) {
  std::size_t ends = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  bool unended = !bytes.empty() && bytes.back() != '\n';
  return ends + (unended ? 1 : 0);
}

// Lines end in LF or CR LF, and the last line may have no end at all. A lone
// CR and NUL bytes are kept as part of the line, so they are written back as
// they were read.
std::vector<std::string> splitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  lines.reserve(lineCountOf(bytes));
  std::size_t start = 0;
  for (std::size_t end = bytes.find('\n'); end != std::string::npos;
       end = bytes.find('\n', start)) {
    std::size_t length = end - start;
    if (length > 0 && bytes[end - 1] == '\r')
      --length;
    lines.push_back(bytes.substr(start, length));
    start = end + 1;
  }
  if (start < bytes.size())
    lines.push_back(bytes.substr(start));
  return lines;
}

class TextTableBackEnd : public TableBackEnd {
 public:
  bool LoadTable(SheetState& sheet) override {
    std::string bytes;
    if (platform::readWholeFile(sheet.filePath, bytes, options::kMaxTableFileBytes) != 0 ||
        lineCountOf(bytes) > options::kMaxTableLines) {
      sheet.lastError = kErrorOpening;
      return false;
    }
    sheet.rowLines = splitLines(bytes);
    if (sheet.rowLines.empty()) {
      // An empty file has no header row to split; the table is simply empty.
      sheet.lastError = kRowBeyondEnd;
      sheet.headerFields.clear();
    } else {
      sheet.headerFields = splitRowLine(sheet.rowLines.front(), sheet.separator);
    }
    sheet.rowCount = static_cast<std::int32_t>(sheet.rowLines.size());
    sheet.columnCount = 0;
    for (const std::string& line : sheet.rowLines) {
      sheet.columnCount = std::max(sheet.columnCount, fieldCountOf(line, sheet.separator));
    }
    // Every row has been read once, so the cursor stands past the last row.
    sheet.currentRow = sheet.rowCount + 1;
    if (sheet.columnCount != 0)
      sheet.tableExists = true;
    return true;
  }

  bool WriteBack(SheetState& sheet) override {
    std::string bytes;
    for (const std::string& line : sheet.rowLines) {
      bytes += line;
      bytes += "\r\n";
    }
    if (platform::writeWholeFile(sheet.filePath, bytes) != 0) {
      sheet.lastError = kErrorWriting;
      return false;
    }
    return true;
  }

  bool ClearTable(SheetState& sheet) override {
    sheet.rowLines.clear();
    sheet.headerFields.clear();
    sheet.columnCount = 0;
    sheet.rowCount = 0;
    bool written = WriteBack(sheet);
    sheet.tableExists = false;
    return written;
  }

  bool DropWorksheet(SheetState& sheet, const std::string&) override { return ClearTable(sheet); }

  // The backup is the table as loaded, written out again beside the file.
  void MakeBackup(SheetState& sheet) override {
    std::string tablePath = sheet.filePath;
    sheet.filePath = tablePath + ".bak";
    if (!WriteBack(sheet))
      sheet.keepBackup = false;
    sheet.filePath = tablePath;
  }

  std::string EmptyField() const override { return "\"\""; }
};

}  // namespace

std::unique_ptr<TableBackEnd> makeTextTableBackEnd() {
  return std::make_unique<TextTableBackEnd>();
}

}  // namespace pv
