// Workbook tables (".xls"): one worksheet of a spreadsheet workbook, read and
// written through ODBC with the installed driver whose name contains "Excel".
// The connection is opened and closed around every load, drop and write-back.
// Database failures give false with the database layer's own text (each
// diagnostic message followed by "\n") in lastError.
#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string>

#include "platform/host_paths.h"
#include "platform/odbc_installer.h"
#include "tables_util/table_back_end.h"
#include "tables_util/workbook_statements.h"

namespace pv {
namespace {

constexpr char kErrorReadingRow[] = "Error reading row\n";
constexpr char kErrorDeletingSheet[] = "Error deleting sheet\n";
constexpr char kDatabaseFailed[] = "The database layer reported a failure\n";
constexpr char kUnsafeSheetName[] =
    "Worksheet name cannot be used in a statement: it holds ] or a NUL character\n";
constexpr char kUnsafeHeaderField[] =
    "Header field cannot be used in a statement: it holds ] or a NUL character: ";
constexpr char kBackupSheetName[] = "CSpreadSheetBackup";
constexpr unsigned short kDriverListSize = 2000;

// The text of every diagnostic record of a handle, each followed by "\n".
std::string diagnosticText(SQLSMALLINT handleType, SQLHANDLE handle) {
  std::string text;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    SQLRETURN result =
        SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(result))
      break;
    text += reinterpret_cast<const char*>(message);
    text += "\n";
  }
  return text.empty() ? kDatabaseFailed : text;
}

// One statement handle on an open connection, freed when it goes.
class Statement {
 public:
  explicit Statement(SQLHDBC connection) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_)))
      handle_ = SQL_NULL_HSTMT;
  }
  ~Statement() {
    if (handle_ != SQL_NULL_HSTMT)
      SQLFreeHandle(SQL_HANDLE_STMT, handle_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  SQLHSTMT handle() const { return handle_; }

 private:
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

// A column value as text: read in pieces of any length; NULL is empty.
bool readColumnText(SQLHSTMT statement, SQLUSMALLINT column, std::string& value) {
  value.clear();
  char piece[1024];
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN result = SQLGetData(statement, column, SQL_C_CHAR, piece, sizeof piece, &indicator);
    if (result == SQL_NO_DATA)
      return true;
    if (!SQL_SUCCEEDED(result))
      return false;
    if (indicator == SQL_NULL_DATA)
      return true;
    bool whole = indicator != SQL_NO_TOTAL && indicator < static_cast<SQLLEN>(sizeof piece);
    value.append(piece, whole ? static_cast<std::size_t>(indicator) : sizeof piece - 1);
    if (result == SQL_SUCCESS)
      return true;
  }
}

bool readColumnName(SQLHSTMT statement, SQLUSMALLINT column, std::string& name) {
  SQLCHAR text[1024] = {};
  SQLSMALLINT length = 0;
  SQLRETURN result =
      SQLColAttribute(statement, column, SQL_DESC_NAME, text, sizeof text, &length, nullptr);
  if (!SQL_SUCCEEDED(result))
    return false;
  name = reinterpret_cast<const char*>(text);
  return true;
}

std::string quotedLine(const std::vector<std::string>& values, const std::string& separator) {
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0)
      line += separator;
    line += "\"" + values[i] + "\"";
  }
  return line;
}

class WorkbookBackEnd : public TableBackEnd {
 public:
  explicit WorkbookBackEnd(const SheetState& sheet) {
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment_))) {
      SQLSetEnvAttr(environment_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                    0);
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment_, &connection_)))
        connection_ = SQL_NULL_HDBC;
    } else {
      environment_ = SQL_NULL_HENV;
    }
    LookupWorkbookDriver();
    // The workbook's path as the operating system names it (unchanged on
    // Windows; drive paths under the root folder on POSIX).
    connectString_ = workbook::connectString(workbookDriver_, platform::nativePath(sheet.filePath));
  }

  ~WorkbookBackEnd() override {
    if (connection_ != SQL_NULL_HDBC)
      SQLFreeHandle(SQL_HANDLE_DBC, connection_);
    if (environment_ != SQL_NULL_HENV)
      SQLFreeHandle(SQL_HANDLE_ENV, environment_);
  }

  WorkbookBackEnd(const WorkbookBackEnd&) = delete;
  WorkbookBackEnd& operator=(const WorkbookBackEnd&) = delete;

  void LookupWorkbookDriver() override {
    char list[kDriverListSize] = {};
    if (!platform::odbcInstalledDrivers(list, kDriverListSize)) {
      workbookDriver_.clear();
      return;
    }
    std::string found = workbook::firstExcelDriver(list, sizeof list);
    if (!found.empty())
      workbookDriver_ = found;
  }

  bool LoadTable(SheetState& sheet) override {
    if (!workbook::fitsBrackets(sheet.sheetName))
      return refuse(sheet, kUnsafeSheetName);
    if (!openConnection(sheet))
      return false;
    bool loaded = readWorksheet(sheet);
    closeConnection();
    if (loaded)
      sheet.currentRow = 1;
    return loaded;
  }

  bool WriteBack(SheetState& sheet) override {
    if (!workbook::fitsBrackets(sheet.sheetName))
      return refuse(sheet, kUnsafeSheetName);
    for (const std::string& field : sheet.headerFields) {
      if (!workbook::fitsBrackets(field))
        return refuse(sheet, kUnsafeHeaderField + field + "\n");
    }
    if (!openConnection(sheet))
      return false;
    bool written = writeWorksheet(sheet);
    closeConnection();
    return written;
  }

  bool DropWorksheet(SheetState& sheet, const std::string& name) override {
    if (!workbook::fitsBrackets(name))
      return refuse(sheet, kUnsafeSheetName);
    if (!openConnection(sheet))
      return false;
    bool dropped = execute(sheet, workbook::dropStatement(name));
    closeConnection();
    if (!dropped)
      return false;
    sheet.rowLines.clear();
    sheet.headerFields.clear();
    sheet.rowCount = 0;
    sheet.columnCount = 0;
    return true;
  }

  // A worksheet is dropped and made anew by two statements whatever is
  // asked, so CSpreadSheet sets a workbook's header row after the drop and
  // never passes one here.
  bool ClearTable(SheetState& sheet, const std::string*) override {
    if (DropWorksheet(sheet, sheet.sheetName))
      return true;
    sheet.lastError = kErrorDeletingSheet;
    return false;
  }

  bool CutRowsBack(SheetState& sheet, std::size_t rowCount) override {
    if (sheet.rowLines.size() > rowCount)
      sheet.rowLines.resize(rowCount);
    sheet.rowCount = static_cast<std::int32_t>(sheet.rowLines.size());
    return WriteBack(sheet);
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
  static bool refuse(SheetState& sheet, const std::string& message) {
    sheet.lastError = message;
    return false;
  }

  // Opens the connection without ever showing a driver dialog.
  bool openConnection(SheetState& sheet) {
    if (connection_ == SQL_NULL_HDBC)
      return refuse(sheet, environment_ == SQL_NULL_HENV
                               ? std::string(kDatabaseFailed)
                               : diagnosticText(SQL_HANDLE_ENV, environment_));
    std::string text = connectString_;
    SQLCHAR completed[1024] = {};
    SQLSMALLINT completedLength = 0;
    SQLRETURN result =
        SQLDriverConnect(connection_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                         static_cast<SQLSMALLINT>(text.size()), completed, sizeof completed,
                         &completedLength, SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(result))
      return true;
    return refuse(sheet, diagnosticText(SQL_HANDLE_DBC, connection_));
  }

  void closeConnection() { SQLDisconnect(connection_); }

  // Executes one statement; a failure leaves the database's text.
  bool execute(SheetState& sheet, std::string text) {
    Statement statement(connection_);
    if (statement.handle() == SQL_NULL_HSTMT)
      return refuse(sheet, diagnosticText(SQL_HANDLE_DBC, connection_));
    SQLRETURN result = SQLExecDirect(statement.handle(), reinterpret_cast<SQLCHAR*>(text.data()),
                                     static_cast<SQLINTEGER>(text.size()));
    if (SQL_SUCCEEDED(result) || result == SQL_NO_DATA)
      return true;
    return refuse(sheet, diagnosticText(SQL_HANDLE_STMT, statement.handle()));
  }

  // The whole range of the worksheet, forward-only and read-only. A
  // worksheet that cannot be opened gives false and no message.
  bool readWorksheet(SheetState& sheet) {
    Statement statement(connection_);
    if (statement.handle() == SQL_NULL_HSTMT)
      return false;
    SQLHSTMT handle = statement.handle();
    SQLSetStmtAttr(handle, SQL_ATTR_CURSOR_TYPE,
                   reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
    SQLSetStmtAttr(handle, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY),
                   0);
    sqlText_ = workbook::selectStatement(sheet.sheetName);
    std::string text = sqlText_;
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLExecDirect(handle, reinterpret_cast<SQLCHAR*>(text.data()),
                                     static_cast<SQLINTEGER>(text.size()))) ||
        !SQL_SUCCEEDED(SQLNumResultCols(handle, &columns))) {
      return false;
    }
    sheet.columnCount = columns;
    if (columns < 1)
      return true;
    sheet.rowLines.clear();
    sheet.tableExists = true;
    sheet.rowCount += 1;
    for (SQLSMALLINT column = 1; column <= columns; ++column) {
      std::string name;
      if (!readColumnName(handle, static_cast<SQLUSMALLINT>(column), name))
        return refuse(sheet, kErrorReadingRow);
      sheet.headerFields.push_back(name);
    }
    sheet.rowLines.push_back(quotedLine(sheet.headerFields, sheet.separator));
    return readRecords(sheet, handle, columns);
  }

  bool readRecords(SheetState& sheet, SQLHSTMT handle, SQLSMALLINT columns) {
    std::vector<std::string> values(static_cast<std::size_t>(columns));
    for (;;) {
      SQLRETURN fetched = SQLFetch(handle);
      if (fetched == SQL_NO_DATA)
        return true;
      if (!SQL_SUCCEEDED(fetched))
        return refuse(sheet, kErrorReadingRow);
      sheet.rowCount += 1;
      for (SQLSMALLINT column = 1; column <= columns; ++column) {
        if (!readColumnText(handle, static_cast<SQLUSMALLINT>(column),
                            values[static_cast<std::size_t>(column) - 1]))
          return refuse(sheet, kErrorReadingRow);
      }
      sheet.rowLines.push_back(quotedLine(values, sheet.separator));
    }
  }

  // Recreates the worksheet with the header fields as text columns and
  // inserts every data row. A row that no statement can carry is refused
  // with a message; the rows after it are still written.
  bool writeWorksheet(SheetState& sheet) {
    if (sheet.tableExists && !execute(sheet, workbook::dropStatement(sheet.sheetName)))
      return false;
    if (!execute(sheet,
                 workbook::createStatement(sheet.sheetName, sheet.tableExists, sheet.headerFields)))
      return false;
    if (!sheet.tableExists) {
      sheet.tableExists = true;
      sheet.columnCount = static_cast<std::int16_t>(sheet.headerFields.size());
    }
    bool everyRowWritten = true;
    auto rows = std::min<std::size_t>(static_cast<std::size_t>(std::max(sheet.rowCount, 0)),
                                      sheet.rowLines.size());
    for (std::int32_t position = 1; static_cast<std::size_t>(position) < rows; ++position) {
      const std::string& line = sheet.rowLines[static_cast<std::size_t>(position)];
      sheet.scratchFields = splitRowLine(line, sheet.separator);
      std::string refusal = rowRefusal(sheet, position);
      if (!refusal.empty()) {
        sheet.lastError = refusal;
        everyRowWritten = false;
        continue;
      }
      if (!execute(sheet, workbook::insertStatement(sheet.sheetName, position, sheet.headerFields,
                                                    sheet.scratchFields)))
        return false;
    }
    return everyRowWritten;
  }

  // Why data row `position` (its fields in scratchFields) cannot be
  // inserted, or empty when it can.
  static std::string rowRefusal(const SheetState& sheet, std::int32_t position) {
    std::string row = "Row " + std::to_string(position + 1) + " not written: ";
    if (sheet.scratchFields.size() > sheet.headerFields.size())
      return row + "it has more fields than the header row\n";
    for (const std::string& field : sheet.scratchFields) {
      if (!workbook::fitsQuotes(field))
        return row + "a value holds ' or a NUL character\n";
    }
    return {};
  }

  SQLHENV environment_ = SQL_NULL_HENV;
  SQLHDBC connection_ = SQL_NULL_HDBC;  // the database object; connected per operation
  std::string workbookDriver_;
  std::string connectString_;
  std::string sqlText_;  // the last SELECT statement
};

}  // namespace

std::unique_ptr<TableBackEnd> makeWorkbookBackEnd(const SheetState& sheet) {
  return std::make_unique<WorkbookBackEnd>(sheet);
}

}  // namespace pv
