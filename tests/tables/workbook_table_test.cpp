// The workbook back end of CSpreadSheet against a real ODBC driver manager
// (unixODBC) and a real driver (SQLite's, registered under a name containing
// "Excel"). The statements the table issued are read from the driver
// manager's own trace. SQLite takes a worksheet range such as
// [Sheet1$A1:IV65536] as a table name, so a test creates those tables
// itself; what only a spreadsheet driver does (ranges of one worksheet
// naming the same rows) is not exercised here.
#include <gtest/gtest.h>

#include "tables/odbc_connect_capture.h"
#include "tables/odbc_test_config.h"
#include "tables_util/spreadsheet.h"

namespace {

constexpr char kDriverName[] = "SQLite3 Excel Test Driver";

pvtest::OdbcTestConfig& odbc() {
  static pvtest::OdbcTestConfig config(kDriverName, PV_SQLITE_ODBC_DRIVER, true);
  return config;
}

class Workbook : public ::testing::Test {
 protected:
  void SetUp() override {
    // Part of the install: without it these tests would prove nothing.
    ASSERT_TRUE(odbc().available())
        << "the SQLite ODBC driver (Debian package libsqliteodbc) is not installed at "
        << PV_SQLITE_ODBC_DRIVER << "; scripts/install-deps.sh installs it";
    odbc().resetDatabase();
  }

  // A worksheet of Name and Id with the given data rows, as SQLite tables:
  // the whole range, and the per-row ranges an append inserts into.
  void createSheet(const std::string& sheet, const std::vector<std::string>& rows,
                   int insertRanges) {
    std::vector<std::string> statements = {"CREATE TABLE [" + sheet +
                                           "$A1:IV65536] (Name char(255), Id char(255))"};
    for (const std::string& row : rows)
      statements.push_back("INSERT INTO [" + sheet + "$A1:IV65536] VALUES (" + row + ")");
    for (int range = 1; range <= insertRanges; ++range) {
      statements.push_back("CREATE TABLE [" + sheet + "$A1:IV" + std::to_string(range) +
                           "] (Name char(255), Id char(255))");
    }
    odbc().run(statements);
  }

  std::vector<std::vector<std::string>> rowsOf(const std::string& table) {
    return odbc().run({"SELECT * FROM [" + table + "]"});
  }

  std::string book() const { return odbc().databasePath(); }
};

TEST_F(Workbook, LoadsTheWorksheetAsQuotedRowLines) {
  createSheet("Sheet1", {"'Spot', '1'", "'Wash', '2'"}, 0);
  std::size_t mark = odbc().traceMark();
  std::size_t connectMark = pvtest::connectMark();
  pv::CSpreadSheet table(book(), "Sheet1", false);

  EXPECT_EQ(table.RowCount(), 3);
  EXPECT_EQ(table.ColumnCount(), 2);
  std::vector<std::string> fields;
  ASSERT_TRUE(table.GetRow(fields, 1));
  EXPECT_EQ(fields, (std::vector<std::string>{"\"Name\"", "\"Id\""}));
  ASSERT_TRUE(table.GetRow(fields, 3));
  EXPECT_EQ(fields, (std::vector<std::string>{"\"Wash\"", "\"2\""}));
  // Header fields are the plain names; the cursor starts at row 1.
  std::string cell;
  ASSERT_TRUE(table.GetCellByField(cell, "Id", 2, false));
  EXPECT_EQ(cell, "\"1\"");

  EXPECT_EQ(odbc().statements(mark),
            (std::vector<std::string>{"SELECT * FROM [Sheet1$A1:IV65536]"}));
  std::string expected = std::string("DRIVER={") + kDriverName +
                         "};DSN='';FIRSTROWHASNAMES=1;READONLY=FALSE;CREATE_DB=\"" + book() +
                         "\";DBQ=" + book();
  // Whole, as passed to the driver manager (its trace would cut it short).
  EXPECT_EQ(pvtest::connectStringsSince(connectMark), std::vector<std::string>{expected});
}

TEST_F(Workbook, AppendRewritesTheWorksheetRowByRow) {
  createSheet("Sheet1", {"'Spot', '1'"}, 2);
  pv::CSpreadSheet table(book(), "Sheet1", false);
  ASSERT_EQ(table.RowCount(), 2);
  std::size_t mark = odbc().traceMark();

  ASSERT_TRUE(table.PutRow({"\"Wash\"", "\"2\""}, 0, false)) << table.LastErrorText();
  EXPECT_EQ(odbc().statements(mark),
            (std::vector<std::string>{
                "DROP TABLE [Sheet1$A1:IV65536]",
                "CREATE TABLE [Sheet1$A1:IV65536] ([Name] char(255), [Id] char(255))",
                "INSERT INTO [Sheet1$A1:IV1] ([Name], [Id]) VALUES ('\"Spot\"', '\"1\"')",
                "INSERT INTO [Sheet1$A1:IV2] ([Name], [Id]) VALUES ('\"Wash\"', '\"2\"')",
            }));
  // The values went in as stored, double quotes included.
  EXPECT_EQ(rowsOf("Sheet1$A1:IV1"),
            (std::vector<std::vector<std::string>>{{"\"Spot\"", "\"1\""}}));
  EXPECT_EQ(rowsOf("Sheet1$A1:IV2"),
            (std::vector<std::vector<std::string>>{{"\"Wash\"", "\"2\""}}));
}

TEST_F(Workbook, BackupIsANewWorksheetOfTheLoadedRows) {
  createSheet("Sheet1", {"'Spot', '1'"}, 0);
  odbc().run({"CREATE TABLE [CSpreadSheetBackup$A1:IV1] (Name char(255), Id char(255))"});
  std::size_t mark = odbc().traceMark();
  pv::CSpreadSheet table(book(), "Sheet1", true);

  EXPECT_EQ(odbc().statements(mark),
            (std::vector<std::string>{
                "SELECT * FROM [Sheet1$A1:IV65536]",
                "CREATE TABLE [CSpreadSheetBackup] ([Name] char(255), [Id] char(255))",
                "INSERT INTO [CSpreadSheetBackup$A1:IV1] ([Name], [Id]) VALUES ('\"Spot\"', "
                "'\"1\"')",
            }));
  EXPECT_EQ(rowsOf("CSpreadSheetBackup$A1:IV1"),
            (std::vector<std::vector<std::string>>{{"\"Spot\"", "\"1\""}}));
  // The table itself is still Sheet1, cursor at row 1.
  std::vector<std::string> fields;
  ASSERT_TRUE(table.GetRow(fields, 0));
  EXPECT_EQ(fields, (std::vector<std::string>{"\"Name\"", "\"Id\""}));
}

TEST_F(Workbook, AValueThatWouldEndItsQuotesIsRefusedNotSent) {
  createSheet("Sheet1", {}, 3);
  odbc().run({"CREATE TABLE Victim (x char(10))"});
  pv::CSpreadSheet table(book(), "Sheet1", false);
  std::size_t mark = odbc().traceMark();

  EXPECT_FALSE(table.PutRow({"\"x'); DROP TABLE Victim; --\"", "\"1\""}, 0, false));
  EXPECT_EQ(table.LastErrorText(), "Row 2 not written: a value holds ' or a NUL character\n");
  // The row stays in memory; the rows after it are still written.
  EXPECT_FALSE(table.PutRow({"\"Wash\"", "\"2\""}, 0, false));
  EXPECT_EQ(table.RowCount(), 3);
  for (const std::string& statement : odbc().statements(mark))
    EXPECT_EQ(statement.find("Victim"), std::string::npos) << statement;
  EXPECT_EQ(rowsOf("Sheet1$A1:IV2"),
            (std::vector<std::vector<std::string>>{{"\"Wash\"", "\"2\""}}));
  EXPECT_TRUE(rowsOf("Victim").empty());
  EXPECT_TRUE(rowsOf("Sheet1$A1:IV1").empty());
}

TEST_F(Workbook, RowsThatCannotBeCarriedAreRefused) {
  createSheet("Sheet1", {}, 2);
  pv::CSpreadSheet table(book(), "Sheet1", false);
  std::size_t mark = odbc().traceMark();
  // A value holding the workbook separator splits into a third field, which
  // has no header field to name it.
  EXPECT_FALSE(table.PutRow({"\"a,;.?b\"", "\"1\""}, 0, false));
  EXPECT_EQ(table.LastErrorText(), "Row 2 not written: it has more fields than the header row\n");
  EXPECT_FALSE(table.PutRow({std::string("\"nul\0here\"", 10), "\"1\""}, 0, false));
  EXPECT_EQ(table.LastErrorText(), "Row 3 not written: a value holds ' or a NUL character\n");
  for (const std::string& statement : odbc().statements(mark))
    EXPECT_FALSE(statement.starts_with("INSERT")) << statement;
}

TEST_F(Workbook, NamesThatWouldEndTheirBracketsAreRefusedBeforeAnyStatement) {
  createSheet("Sheet1", {"'Spot', '1'"}, 0);
  pv::CSpreadSheet table(book(), "Sheet1", false);
  std::size_t mark = odbc().traceMark();

  std::string field = "X] char(255)); DROP TABLE [Sheet1$A1:IV65536";
  EXPECT_FALSE(table.SetHeaderRow({field}, false));
  EXPECT_EQ(table.LastErrorText(), "Problems with adding headers\n");
  EXPECT_FALSE(table.WriteBack());
  EXPECT_EQ(table.LastErrorText(),
            "Header field cannot be used in a statement: it holds ] or a "
            "NUL character: " +
                field + "\n");
  EXPECT_FALSE(table.DropWorksheet("Sheet1$A1:IV65536]; DROP TABLE [x"));
  EXPECT_EQ(table.LastErrorText(),
            "Worksheet name cannot be used in a statement: it holds ] or a NUL character\n");
  pv::CSpreadSheet badSheet(book(), "a]b", false);
  EXPECT_EQ(badSheet.RowCount(), 0);
  EXPECT_TRUE(odbc().statements(mark).empty());
  // The worksheet is untouched.
  EXPECT_EQ(rowsOf("Sheet1$A1:IV65536").size(), 1u);
}

TEST_F(Workbook, DatabaseFailuresGiveTheDatabaseText) {
  pv::CSpreadSheet table(book(), "Missing", false);
  // A worksheet that cannot be opened: no rows, no message.
  EXPECT_EQ(table.RowCount(), 0);
  EXPECT_EQ(table.LastErrorText(), "");
  EXPECT_FALSE(table.DropWorksheet("Missing"));
  EXPECT_NE(table.LastErrorText().find("no such table"), std::string::npos)
      << table.LastErrorText();
  EXPECT_TRUE(table.LastErrorText().ends_with("\n"));
  EXPECT_FALSE(table.ClearTable());
  EXPECT_EQ(table.LastErrorText(), "Error deleting sheet\n");
}

TEST_F(Workbook, DroppingTheWorksheetEmptiesTheTable) {
  createSheet("Sheet1", {"'Spot', '1'"}, 0);
  pv::CSpreadSheet table(book(), "Sheet1", false);
  std::size_t mark = odbc().traceMark();
  ASSERT_TRUE(table.ClearTable()) << table.LastErrorText();
  EXPECT_EQ(odbc().statements(mark), (std::vector<std::string>{"DROP TABLE [Sheet1$A1:IV65536]"}));
  EXPECT_EQ(table.RowCount(), 0);
  EXPECT_EQ(table.ColumnCount(), 0);
}

}  // namespace
