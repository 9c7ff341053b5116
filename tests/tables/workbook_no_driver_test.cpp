// The workbook back end when no installed driver name contains "Excel": the
// driver name stays empty, the connection string carries it empty between
// its braces, and the driver manager's failure comes back as false with its
// own text. A program of its own, since unixODBC reads its configuration once
// per process; the one driver registered has no library, so nothing answers.
#include <gtest/gtest.h>

#include "tables/odbc_connect_capture.h"
#include "tables/odbc_test_config.h"
#include "tables_util/spreadsheet.h"

namespace {

TEST(WorkbookWithoutExcelDriver, ConnectsWithAnEmptyDriverNameAndReportsTheFailure) {
  pvtest::OdbcTestConfig odbc("Text Test Driver", "/nonexistent/libpvtest-none.so", false);
  std::size_t mark = odbc.traceMark();
  std::size_t connectMark = pvtest::connectMark();
  pv::CSpreadSheet table("/tmp/none.xls", "Sheet1", false);
  EXPECT_EQ(table.RowCount(), 0);
  std::string loadError = table.LastErrorText();
  EXPECT_NE(loadError.find("[unixODBC][Driver Manager]"), std::string::npos) << loadError;
  EXPECT_TRUE(loadError.ends_with("\n"));
  EXPECT_EQ(pvtest::connectStringsSince(connectMark),
            std::vector<std::string>{
                "DRIVER={};DSN='';FIRSTROWHASNAMES=1;READONLY=FALSE;CREATE_DB=\"/tmp/none.xls\";"
                "DBQ=/tmp/none.xls"});

  // Writing fails the same way, before any statement.
  EXPECT_FALSE(table.SetHeaderRow({"Name"}, true));
  EXPECT_EQ(table.LastErrorText(), loadError);
  EXPECT_TRUE(odbc.statements(mark).empty());
}

}  // namespace
