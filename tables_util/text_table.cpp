// Text tables: one line per row, each line ending in CR LF when written.
//
// A change that only adds rows at the end appends their lines to the file;
// any other change writes the whole file anew through a temporary file, so
// the old file is never lost. Either way the file ends up byte for byte as a
// whole rewrite would leave it. Appending relies on the file being the one
// the table last wrote or read: its stamp (size, modification time, which
// file it is) tells a file changed or replaced behind the table's back, even
// one edited to the same size, and such a file is rewritten whole.
#include <algorithm>
#include <string_view>

#include "platform/files.h"
#include "platform/options.h"
#include "tables_util/table_back_end.h"

namespace pv {
namespace {

constexpr char kErrorOpening[] = "Error in opening file\n";
constexpr char kErrorWriting[] = "Error writing file\n";
constexpr char kRowBeyondEnd[] =
    "Desired row is greater than total number of rows in spreadsheet\n";

// Spreadsheet programs start a "CSV UTF-8" file with this; it belongs to the
// file, not to the first field.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

// The lines splitLines() makes of the text, counted before any is made.
std::size_t lineCountOf(std::string_view text) {
  std::size_t ends = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  bool unended = !text.empty() && text.back() != '\n';
  return ends + (unended ? 1 : 0);
}

// Lines end in LF or CR LF, and the last line may have no end at all. A lone
// CR and NUL bytes are kept as part of the line, so they are written back as
// they were read.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  lines.reserve(lineCountOf(text));
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos;
       end = text.find('\n', start)) {
    std::size_t length = end - start;
    if (length > 0 && text[end - 1] == '\r')
      --length;
    lines.emplace_back(text.substr(start, length));
    start = end + 1;
  }
  if (start < text.size())
    lines.emplace_back(text.substr(start));
  return lines;
}

// True when writing the lines split from `text` gives `text` again: every
// line, the last one included, ends in CR LF.
bool inWrittenForm(std::string_view text) {
  if (text.empty())
    return true;
  if (text.back() != '\n')
    return false;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos;
       end = text.find('\n', end + 1)) {
    if (end == 0 || text[end - 1] != '\r')
      return false;
  }
  return true;
}

// The written form of the lines from `first` on.
std::string writtenLines(const std::vector<std::string>& lines, std::size_t first) {
  std::size_t size = 0;
  for (std::size_t i = first; i < lines.size(); ++i)
    size += lines[i].size() + kLineEnd.size();
  std::string bytes;
  bytes.reserve(size);
  for (std::size_t i = first; i < lines.size(); ++i) {
    bytes += lines[i];
    bytes += kLineEnd;
  }
  return bytes;
}

std::string wholeFile(const SheetState& sheet) {
  std::string bytes = sheet.byteOrderMark ? std::string(kByteOrderMark) : std::string();
  return bytes + writtenLines(sheet.rowLines, 0);
}

// The size of the file when it holds the first `lines` lines.
std::uint64_t writtenSize(const SheetState& sheet, std::size_t lines) {
  std::uint64_t size = sheet.byteOrderMark ? kByteOrderMark.size() : 0;
  for (std::size_t i = 0; i < lines && i < sheet.rowLines.size(); ++i)
    size += sheet.rowLines[i].size() + kLineEnd.size();
  return size;
}

// Records a failed write-back: its message, and the operating system's code
// when the system refused it (0 when the table itself did). Always false.
bool failWrite(SheetState& sheet, int systemCode) {
  sheet.lastError = kErrorWriting;
  ++sheet.failedWrites;
  sheet.lastWriteError = systemCode;
  return false;
}

class TextTableBackEnd : public TableBackEnd {
 public:
  bool LoadTable(SheetState& sheet) override {
    sheet.fileInStep = false;
    sheet.fileUnreadable = false;
    std::string bytes;
    platform::FileStamp stamp;
    int code = platform::readWholeFile(sheet.filePath, bytes, options::kMaxTableFileBytes, &stamp);
    std::string_view text = bytes;
    bool marked = text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
    if (marked)
      text.remove_prefix(kByteOrderMark.size());
    if (code != 0 || lineCountOf(text) > options::kMaxTableLines) {
      sheet.lastError = kErrorOpening;
      // A missing file is a new table. One that is there but could not be
      // read stays as it is: writing back the nearly empty table would
      // replace what the user keeps in it.
      sheet.fileUnreadable = code == 0 || !platform::isNotFoundError(code);
      sheet.byteOrderMark = false;
      return false;
    }
    sheet.byteOrderMark = marked;
    sheet.rowLines = splitLines(text);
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
    // Rows can be appended only to a file already in the form a whole
    // rewrite gives it; any other is rewritten the first time.
    sheet.fileInStep = inWrittenForm(text);
    sheet.linesInFile = sheet.rowLines.size();
    sheet.fileStamp = stamp;
    return true;
  }

  bool WriteBack(SheetState& sheet) override {
    if (sheet.fileUnreadable)
      return failWrite(sheet, 0);
    if (sheet.fileInStep && sheet.linesInFile <= sheet.rowLines.size()) {
      std::string added = writtenLines(sheet.rowLines, sheet.linesInFile);
      int code = platform::appendToFile(sheet.filePath, added, sheet.fileStamp);
      if (code == 0) {
        sheet.linesInFile = sheet.rowLines.size();
        return true;
      }
      // A failed append leaves the file as it was, still in step, unless
      // even taking it back failed (the stamp is then of no file).
      if (code != platform::kFileChanged && !platform::isNotFoundError(code)) {
        sheet.fileInStep = sheet.fileStamp != platform::FileStamp{};
        return failWrite(sheet, code);
      }
      // Changed or removed behind the table's back: the table's own rows win,
      // as they always did when every change rewrote the file.
      sheet.fileInStep = false;
    }
    return RewriteWhole(sheet);
  }

  bool ClearTable(SheetState& sheet, const std::string* headerLine) override {
    sheet.rowLines.clear();
    sheet.headerFields.clear();
    sheet.columnCount = 0;
    sheet.rowCount = 0;
    sheet.tableExists = false;
    if (headerLine) {
      sheet.rowLines.push_back(*headerLine);
      sheet.rowCount = 1;
      sheet.currentRow = 1;
    }
    // The file's lines are gone from the table, so nothing can be appended to
    // it until it has been rewritten.
    sheet.fileInStep = false;
    // Emptying is what the caller asks for, so it may replace even a file
    // that could not be loaded; until it has, that file stays protected.
    bool written = RewriteWhole(sheet);
    if (written)
      sheet.fileUnreadable = false;
    return written;
  }

  bool CutRowsBack(SheetState& sheet, std::size_t rowCount) override {
    if (rowCount >= sheet.rowLines.size())
      return true;
    sheet.rowLines.resize(rowCount);
    sheet.rowCount = static_cast<std::int32_t>(rowCount);
    // Rows that never reached the file (their write failed, or the file
    // could not be loaded and is never written) leave it as it is.
    if ((sheet.fileInStep && sheet.linesInFile <= rowCount) || sheet.fileUnreadable)
      return true;
    // Cutting the file short needs no room on the disk, unlike a rewrite.
    if (sheet.fileInStep) {
      int code = platform::cutFileTo(sheet.filePath, writtenSize(sheet, rowCount), sheet.fileStamp);
      if (code == 0) {
        sheet.linesInFile = rowCount;
        return true;
      }
      sheet.fileInStep = false;
    }
    // A file out of step is brought to the table's rows as every write does.
    return RewriteWhole(sheet);
  }

  bool DropWorksheet(SheetState& sheet, const std::string&) override {
    return ClearTable(sheet, nullptr);
  }

  // The backup is the table as loaded, written out again beside the file.
  void MakeBackup(SheetState& sheet) override {
    if (int code = platform::replaceFile(sheet.filePath + ".bak", wholeFile(sheet))) {
      failWrite(sheet, code);
      sheet.keepBackup = false;
    }
  }

  std::string EmptyField() const override { return "\"\""; }

 private:
  static bool RewriteWhole(SheetState& sheet) {
    platform::FileStamp stamp;
    if (int code = platform::replaceFile(sheet.filePath, wholeFile(sheet), &stamp))
      return failWrite(sheet, code);
    sheet.fileInStep = true;
    sheet.linesInFile = sheet.rowLines.size();
    sheet.fileStamp = stamp;
    return true;
  }
};

}  // namespace

std::unique_ptr<TableBackEnd> makeTextTableBackEnd() {
  return std::make_unique<TextTableBackEnd>();
}

}  // namespace pv
