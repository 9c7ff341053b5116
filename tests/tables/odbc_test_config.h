#pragma once
// A test-only ODBC configuration for the workbook back end: unixODBC's
// driver manager with the SQLite ODBC driver registered under a driver name
// of the test's choosing, the DSN '' (which the workbook connection string
// names) pointing at the test's database file, and the driver manager's own
// trace switched on. unixODBC reads its configuration once per process, so
// each test program sets it up once, before the first ODBC call.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_root.h"

namespace pvtest {

class OdbcTestConfig {
 public:
  // Registers `driverLibrary` as `driverName`. With `emptyDsnOpensDatabase`
  // the DSN '' opens databasePath(), the way a spreadsheet driver opens the
  // workbook named by DBQ.
  OdbcTestConfig(const std::string& driverName, const std::string& driverLibrary,
                 bool emptyDsnOpensDatabase)
      : driverName_(driverName) {
    char pattern[] = "/tmp/pvodbc-XXXXXX";
    if (!mkdtemp(pattern)) {
      // Never fall back to a folder this helper did not make: it is removed.
      ADD_FAILURE() << "cannot create a temporary ODBC folder under /tmp";
      throw std::runtime_error("no temporary ODBC folder");
    }
    folder_ = pattern;
    available_ = std::filesystem::exists(driverLibrary);
    writeFile(folder_ + "/odbcinst.ini", "[ODBC]\nTrace=Yes\nTraceFile=" + tracePath() + "\n\n[" +
                                             driverName + "]\nDriver=" + driverLibrary + "\n");
    writeFile(folder_ + "/odbc.ini",
              emptyDsnOpensDatabase
                  ? "['']\nDriver=" + driverName + "\nDatabase=" + databasePath() + "\n"
                  : std::string());
    setenv("ODBCSYSINI", folder_.c_str(), 1);
    setenv("ODBCINI", (folder_ + "/odbc.ini").c_str(), 1);
  }
  ~OdbcTestConfig() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Whether the driver library is installed.
  bool available() const { return available_; }
  const std::string& driverName() const { return driverName_; }
  std::string tracePath() const { return folder_ + "/trace.log"; }
  std::string databasePath() const { return folder_ + "/book.xls"; }

  // A fresh, empty test database.
  void resetDatabase() const {
    std::error_code ignored;
    std::filesystem::remove(databasePath(), ignored);
  }

  // Where the trace ends now; statements after this belong to the test.
  std::size_t traceMark() const {
    std::error_code error;
    auto size = std::filesystem::file_size(tracePath(), error);
    return error ? 0 : static_cast<std::size_t>(size);
  }

  // The trace lines "<key> = [text][length = n]" after `mark`: the text. The
  // trace cuts a text longer than 128 bytes short with "...", so a statement
  // compared whole must be shorter (connection strings are read whole from
  // odbc_connect_capture.h instead).
  std::vector<std::string> traced(std::size_t mark, const std::string& key) const {
    std::string trace = readFile(tracePath()).substr(mark);
    std::vector<std::string> found;
    std::string opening = key + " = [";
    for (std::size_t at = trace.find(opening); at != std::string::npos;
         at = trace.find(opening, at + 1)) {
      std::size_t start = at + opening.size();
      std::size_t end = trace.find("][length = ", start);
      if (end == std::string::npos)
        break;
      found.push_back(trace.substr(start, end - start));
    }
    return found;
  }
  std::vector<std::string> statements(std::size_t mark) const { return traced(mark, "SQL"); }

  // Runs statements on the test database directly (set-up and checks);
  // returns the rows of the last one.
  std::vector<std::vector<std::string>> run(const std::vector<std::string>& statements) {
    std::vector<std::vector<std::string>> rows;
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment);
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  0);
    SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection);
    std::string text = "DRIVER={" + driverName_ + "};Database=" + databasePath();
    SQLRETURN connected = SQLDriverConnect(connection, nullptr, sqlText(text), SQL_NTS, nullptr, 0,
                                           nullptr, SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(SQL_SUCCEEDED(connected)) << text;
    for (const std::string& statement : statements) {
      SQLHSTMT handle = SQL_NULL_HSTMT;
      SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle);
      std::string copy = statement;
      EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(handle, sqlText(copy), SQL_NTS))) << statement;
      rows = fetchAll(handle);
      SQLFreeHandle(SQL_HANDLE_STMT, handle);
    }
    SQLDisconnect(connection);
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
    return rows;
  }

 private:
  static SQLCHAR* sqlText(std::string& text) { return reinterpret_cast<SQLCHAR*>(text.data()); }

  static std::vector<std::vector<std::string>> fetchAll(SQLHSTMT handle) {
    std::vector<std::vector<std::string>> rows;
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(handle, &columns)) || columns == 0)
      return rows;
    while (SQL_SUCCEEDED(SQLFetch(handle))) {
      std::vector<std::string> row;
      for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column) {
        char value[512] = {};
        SQLLEN length = 0;
        SQLGetData(handle, column, SQL_C_CHAR, value, sizeof value, &length);
        row.push_back(length == SQL_NULL_DATA ? "<null>" : value);
      }
      rows.push_back(row);
    }
    return rows;
  }

  static void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  std::string driverName_;
  std::string folder_;
  bool available_ = false;
};

}  // namespace pvtest
