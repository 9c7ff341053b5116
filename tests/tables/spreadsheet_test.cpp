// CSpreadSheet text tables on real files: splitting, placing rows, the
// cursor, searching, header rules and the bytes written.
#include "tables_util/spreadsheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/options.h"
#include "support/table_test_folder.h"

namespace {

using namespace std::string_literals;
using Fields = std::vector<std::string>;
using pv::CSpreadSheet;

// Each test gets its own folder; tables are written there as raw bytes and read back byte for
// byte.
class SpreadSheetTest : public pvtest::TableTestFolder {
 protected:
  // A table file with the given bytes, loaded with the separator.
  std::string tableFile(const std::string& bytes, const std::string& name = "Device.csv") {
    // The bytes are written exactly as given, so line ends and stray bytes reach the loader
    // unchanged.
    std::string file = path(name);
    writeBytes(file, bytes);
    return file;
  }

  // Fetches the 1-based row with GetRow and records a failure tagged with that row number,
  // returning whatever was filled.
  static Fields row(CSpreadSheet& table, std::int32_t number) {
    Fields fields;
    EXPECT_TRUE(table.GetRow(fields, number)) << "row " << number;
    return fields;
  }
};

// CR LF, LF and an unended last line each end a row. A blank line gives one empty field, and
// spaces around a field are kept.
TEST_F(SpreadSheetTest, SplitsAtWholeSeparatorsAndKeepsQuotes) {
  std::string file =
      tableFile("a,,b\r\n\"x\",\"y\"\r\n\"solo\"\r\n\"\r\n\r\n a ,b \n\"open,close\"");
  // The third argument is false, so no backup is written; BackupIsTheLoadedTableWrittenAgain shows
  // what true does.
  CSpreadSheet table(file, ",", false);
  ASSERT_EQ(table.RowCount(), 7);
  EXPECT_EQ(row(table, 1), (Fields{"a", "", "b"}));
  // Quotes around a field are kept when the line has several fields.
  EXPECT_EQ(row(table, 2), (Fields{"\"x\"", "\"y\""}));
  // A line that is one quoted field loses its quotes, and a lone quote becomes an empty field.
  EXPECT_EQ(row(table, 3), (Fields{"solo"}));
  EXPECT_EQ(row(table, 4), (Fields{""}));
  EXPECT_EQ(row(table, 5), (Fields{""}));
  EXPECT_EQ(row(table, 6), (Fields{" a ", "b "}));
  // The quotes do not hold the comma inside the field, so the line splits into two fields.
  EXPECT_EQ(row(table, 7), (Fields{"\"open", "close\""}));
  // ColumnCount is the widest row, here the three fields of row 1.
  EXPECT_EQ(table.ColumnCount(), 3);

  // A two-character separator splits only at a whole "::", so the single colon stays, and the
  // trailing "::" gives an empty last field.
  CSpreadSheet multi(tableFile("a::b:c::\r\n", "multi.txt"), "::", false);
  EXPECT_EQ(row(multi, 1), (Fields{"a", "b:c", ""}));
}

TEST_F(SpreadSheetTest, TableFromAnIndependentCsvWriterLoads) {
  // The file comes from the folder named by PV_TABLES_FIXTURES and is copied into the test folder
  // before loading.
  std::string fixture = std::string(PV_TABLES_FIXTURES) + "/python_writer.csv";
  std::string file = tableFile(readBytes(fixture));
  CSpreadSheet table(file, ",", false);
  ASSERT_EQ(table.RowCount(), 5);
  // Four columns come from row 3, where the quoted comma split a field.
  EXPECT_EQ(table.ColumnCount(), 4);
  EXPECT_EQ(row(table, 1), (Fields{"Name", "DeviceId", "Note"}));
  EXPECT_EQ(row(table, 2), (Fields{"Spot 575", "112", ""}));
  // No quote handling: a quoted comma splits, doubled quotes stay doubled.
  EXPECT_EQ(row(table, 3), (Fields{"\"Wash", " big\"", "7", "\"say \"\"hi\"\"\""}));
  EXPECT_EQ(row(table, 4), (Fields{"Scroller"}));
  EXPECT_EQ(row(table, 5), (Fields{"  padded  ", "", "end"}));
  std::string cell;
  // GetCellByField finds the column by its header name in row 1, here "DeviceId" as column 2, and
  // reads that cell in row 2.
  EXPECT_TRUE(table.GetCellByField(cell, "DeviceId", 2, false));
  EXPECT_EQ(cell, "112");
  // The search starts at row 2 in the "Name" column and matches "Spot 575" because it contains
  // "575".
  EXPECT_EQ(table.FindRowByField("575", "Name", 2, false, false), 2);
  // Written back unchanged, since the writer already ended lines in CR LF.
  ASSERT_TRUE(table.WriteBack());
  EXPECT_EQ(readBytes(file), readBytes(fixture));
}

TEST_F(SpreadSheetTest, WritesEveryRowWithCrLfAndNoQuoting) {
  std::string file = tableFile("Name,Id\nA,1");
  CSpreadSheet table(file, ",", false);
  // Row 0 appends after the last row. The comma in the first field and the quotes in the second
  // are written as given, so the line reads back as three fields.
  ASSERT_TRUE(table.PutRow({"B, the second", "\"2\""}, 0, false));
  // Every PutRow rewrites the whole file. The loaded LF becomes CR LF and the unended last line
  // gets its end.
  EXPECT_EQ(readBytes(file), "Name,Id\r\nA,1\r\nB, the second,\"2\"\r\n");
  // An empty field list writes an empty line, which reads back as one empty field.
  ASSERT_TRUE(table.PutRow({}, 0, false));
  EXPECT_EQ(readBytes(file), "Name,Id\r\nA,1\r\nB, the second,\"2\"\r\n\r\n");
  EXPECT_EQ(row(table, 4), (Fields{""}));
  EXPECT_EQ(table.RowCount(), 4);
}

TEST_F(SpreadSheetTest, InsertReplaceAndPadBeyondTheEnd) {
  std::string file = tableFile("H1,H2\r\na,b\r\nc,d\r\n");
  CSpreadSheet table(file, ",", false);
  // Without replace, row 2 is inserted before the old row 2 and the later rows move down.
  ASSERT_TRUE(table.PutRow({"x", "y"}, 2, false));
  EXPECT_EQ(table.RowCount(), 4);
  EXPECT_EQ(readBytes(file), "H1,H2\r\nx,y\r\na,b\r\nc,d\r\n");
  // With replace, the row at 2 is overwritten and the count stays 4.
  ASSERT_TRUE(table.PutRow({"r", "s"}, 2, true));
  EXPECT_EQ(table.RowCount(), 4);
  EXPECT_EQ(readBytes(file), "H1,H2\r\nr,s\r\na,b\r\nc,d\r\n");

  CSpreadSheet padded(tableFile("H1,H2\r\na,b\r\nc,d\r\n", "padded.csv"), ",", false);
  // The table has 3 rows, so rows 4 and 5 are padded with one quoted empty field per column, two
  // each, before the new row 6.
  ASSERT_TRUE(padded.PutRow({"e", "f"}, 6, false));
  EXPECT_EQ(padded.RowCount(), 6);
  EXPECT_EQ(readBytes(path("padded.csv")),
            "H1,H2\r\na,b\r\nc,d\r\n\"\",\"\"\r\n\"\",\"\"\r\ne,f\r\n");
  // The cursor follows a row written beyond the end.
  Fields fields;
  // Row 0 means the current row, which is now the row just written.
  ASSERT_TRUE(padded.GetRow(fields, 0));
  EXPECT_EQ(fields, (Fields{"e", "f"}));
  // A wider row raises the column count used for later padding.
  ASSERT_TRUE(padded.PutRow({"1", "2", "3"}, 8, false));
  EXPECT_EQ(padded.ColumnCount(), 3);
  // Padding reads back with its quotes, since each padded line has several fields.
  EXPECT_EQ(row(padded, 7), (Fields{"\"\"", "\"\"", "\"\""}));
}

TEST_F(SpreadSheetTest, CursorRules) {
  std::string file = tableFile("H\r\nr2\r\nr3\r\n");
  CSpreadSheet table(file, ",", false);
  Fields fields{"untouched"};
  // After loading, the cursor stands past the last row.
  EXPECT_FALSE(table.GetRow(fields, 0));
  EXPECT_EQ(table.LastErrorText(), "");
  EXPECT_EQ(fields, Fields{"untouched"});

  // Row 4 of 3 fails with an error text, and the fields stay untouched.
  EXPECT_FALSE(table.GetRow(fields, 4));
  EXPECT_EQ(table.LastErrorText(),
            "Desired row is greater than total number of rows in spreadsheet\n");
  EXPECT_EQ(fields, Fields{"untouched"});

  // GetRow moves the cursor past the row it read, so after row 2 the current row is row 3.
  EXPECT_EQ(row(table, 2), Fields{"r2"});
  std::string cell;
  ASSERT_TRUE(table.GetCell(cell, 1, 1));
  EXPECT_EQ(cell, "H");
  ASSERT_TRUE(table.GetCell(cell, 1, 0));  // the current row, left where it was
  EXPECT_EQ(cell, "r3");
  EXPECT_EQ(row(table, 0), Fields{"r3"});
  // The earlier GetRow(0) read row 3 and moved past it, so this call fails.
  EXPECT_FALSE(table.GetRow(fields, 0));
  EXPECT_FALSE(table.GetCell(cell, 1, 0));
  EXPECT_EQ(table.LastErrorText(), "Error reading row\n");
}

TEST_F(SpreadSheetTest, GetCellResults) {
  CSpreadSheet table(tableFile("A,B,C\r\n\"1\",2,3\r\n"), ",", false);
  std::string cell = "old";
  // Column 5 lies past the row's three fields, so the call fails and clears the cell.
  EXPECT_FALSE(table.GetCell(cell, 5, 2));
  EXPECT_EQ(cell, "");
  EXPECT_FALSE(table.GetCell(cell, 0, 2));
  EXPECT_EQ(table.LastErrorText(), "Column cannot be zero\n");
  ASSERT_TRUE(table.GetCell(cell, 1, 2));
  // In a line with several fields the quotes stay part of the cell.
  EXPECT_EQ(cell, "\"1\"");
  // The table has 2 rows. GetCell reports row 3 with "Error reading row", not with the "greater
  // than" text GetRow uses.
  EXPECT_FALSE(table.GetCell(cell, 1, 3));
  EXPECT_EQ(table.LastErrorText(), "Error reading row\n");
}

TEST_F(SpreadSheetTest, FindRowIsAContainsTestOverTheVisitedRows) {
  CSpreadSheet headerOnly(tableFile("Id\r\n", "header.csv"), ",", false);
  // A table holding only its header row gives 0, even for the header's own text.
  EXPECT_EQ(headerOnly.FindRow("Id", 1, 1, false), 0);

  CSpreadSheet table(tableFile("Id,Name\r\n7,a\r\n\"112\",b\r\n12,c\r\n"), ",", false);
  EXPECT_EQ(table.FindRow("12", 1, 2, false), 3);  // quotes ignored, 112 contains 12
  // With the last argument true, a contains-match is not enough: "112" is passed over and the cell
  // "12" in row 4 is found.
  EXPECT_EQ(table.FindRow("12", 1, 2, true), 4);
  EXPECT_EQ(table.FindRow("12", 1, 4, false), 4);
  EXPECT_EQ(table.FindRow("12", 1, 4, true), 4);
  EXPECT_EQ(table.FindRow("13", 1, 2, false), 0);
  // No row has a third cell, so nothing is found.
  EXPECT_EQ(table.FindRow("x", 3, 2, false), 0);  // no third cell anywhere
  EXPECT_EQ(table.FindRow("12", 0, 2, false), 0);
  EXPECT_EQ(table.LastErrorText(), "Column cannot be zero\n");
  // With the last argument false the column is a header name; with true, as in the next case, it
  // is column letters such as "B".
  EXPECT_EQ(table.FindRowByField("c", "Name", 2, false, false), 4);
  EXPECT_EQ(table.FindRowByField("c", "B", 2, false, true), 4);
  // Header names are matched case for case.
  EXPECT_EQ(table.FindRowByField("c", "name", 2, false, false), 0);
  EXPECT_EQ(table.LastErrorText(), "Invalid field name or column alphabet\n");
  // A start row of 0 first visits the current row, reported as row 0.
  Fields fields;
  ASSERT_TRUE(table.GetRow(fields, 2));
  // The current row is row 3, "112", and a match there comes back as 0.
  EXPECT_EQ(table.FindRow("112", 1, 0, false), 0);
  // "7" is not in the current row, so the search goes on until it reaches row 2.
  EXPECT_EQ(table.FindRow("7", 1, 0, false), 2);
}

TEST_F(SpreadSheetTest, ColumnNumbers) {
  CSpreadSheet table(tableFile("Name,\"Quoted\",ABC,x\r\n"), ",", false);
  // With letters, one or two letters count in base 26, case ignored: A=1, AA=26+1=27,
  // IV=9*26+22=256.
  EXPECT_EQ(table.ColumnNumber("b", true), 2);
  EXPECT_EQ(table.ColumnNumber("A", true), 1);
  EXPECT_EQ(table.ColumnNumber("AA", true), 27);
  EXPECT_EQ(table.ColumnNumber("iv", true), 256);
  EXPECT_EQ(table.ColumnNumber("abc", true), 3);  // three letters: a header name, upper-cased
  EXPECT_EQ(table.ColumnNumber("Name", false), 1);
  // Header names are compared with their quotes as stored, so "Quoted" without quotes is not
  // found.
  EXPECT_EQ(table.ColumnNumber("\"Quoted\"", false), 2);
  EXPECT_EQ(table.ColumnNumber("Quoted", false), 0);
  EXPECT_EQ(table.LastErrorText(), "Invalid field name or column alphabet\n");
  EXPECT_EQ(table.ColumnNumber("x", false), 4);
  // Header names are matched case for case here too.
  EXPECT_EQ(table.ColumnNumber("name", false), 0);
}

TEST_F(SpreadSheetTest, HeaderRowRules) {
  std::string file = path("Fixture.csv");
  // There is no file yet, so loading sets the open error and leaves zero rows; later writes still
  // create the file.
  CSpreadSheet table(file, ",", false);  // no file yet
  EXPECT_EQ(table.LastErrorText(), "Error in opening file\n");
  EXPECT_EQ(table.RowCount(), 0);
  // With true the header row is written as row 1 and counted.
  ASSERT_TRUE(table.SetHeaderRow({"Id", "Name"}, true));
  EXPECT_EQ(readBytes(file), "Id,Name\r\n");
  EXPECT_EQ(table.RowCount(), 1);
  // RowCount()+1 appends the row just after the last one.
  ASSERT_TRUE(table.PutRow({"1", "a"}, table.RowCount() + 1, false));
  // Still no header row as loaded, so the header row is set again, and the
  // row count keeps matching the rows.
  ASSERT_TRUE(table.SetHeaderRow({"Key", "Label"}, false));
  EXPECT_EQ(table.RowCount(), 2);
  ASSERT_TRUE(table.PutRow({"2", "b"}, table.RowCount() + 1, false));
  EXPECT_EQ(readBytes(file), "Key,Label\r\n1,a\r\n2,b\r\n");

  CSpreadSheet loaded(file, ",", false);
  // Here the header comes from the loaded file, so false appends the fields to it, giving 4
  // columns, and the data rows stay as they were.
  ASSERT_TRUE(loaded.SetHeaderRow({"Extra", "More"}, false));
  EXPECT_EQ(loaded.ColumnCount(), 4);
  EXPECT_EQ(loaded.ColumnNumber("More", false), 4);
  EXPECT_EQ(readBytes(file), "Key,Label,Extra,More\r\n1,a\r\n2,b\r\n");
  // With true the whole header is replaced, even by fewer fields, and the data rows keep their two
  // fields.
  ASSERT_TRUE(loaded.SetHeaderRow({"Only"}, true));
  EXPECT_EQ(readBytes(file), "Only\r\n1,a\r\n2,b\r\n");
  EXPECT_EQ(loaded.ColumnNumber("Only", false), 1);
}

TEST_F(SpreadSheetTest, ClearTableLeavesAnEmptyFile) {
  std::string file = tableFile("A,B\r\n1,2\r\n");
  CSpreadSheet table(file, ",", false);
  // ClearTable empties the file and resets both counts.
  ASSERT_TRUE(table.ClearTable());
  EXPECT_EQ(readBytes(file), "");
  EXPECT_EQ(table.RowCount(), 0);
  EXPECT_EQ(table.ColumnCount(), 0);
  ASSERT_TRUE(table.SetHeaderRow({"C"}, true));
  EXPECT_EQ(readBytes(file), "C\r\n");

  // No file exists under this name; DropWorksheet leaves an empty file, whatever sheet name it is
  // given.
  CSpreadSheet empty(file + "2", ",", false);
  ASSERT_TRUE(empty.DropWorksheet("ignored"));
  EXPECT_EQ(readBytes(file + "2"), "");
}

TEST_F(SpreadSheetTest, BackupIsTheLoadedTableWrittenAgain) {
  std::string file = tableFile("A,B\n1,2");
  // With true, loading writes file.bak holding the loaded rows in written form, so the LF becomes
  // CR LF and the last line gets its end.
  CSpreadSheet table(file, ",", true);
  EXPECT_EQ(readBytes(file + ".bak"), "A,B\r\n1,2\r\n");
  EXPECT_EQ(readBytes(file), "A,B\n1,2");  // the table itself is not rewritten
  // The first write rewrites the table itself in the same form.
  ASSERT_TRUE(table.PutRow({"3", "4"}, 0, false));
  EXPECT_EQ(readBytes(file), "A,B\r\n1,2\r\n3,4\r\n");

  CSpreadSheet missing(path("none.csv"), ",", true);
  // Nothing was loaded, so no backup is made.
  EXPECT_FALSE(std::filesystem::exists(path("none.csv.bak")));
}

TEST_F(SpreadSheetTest, DrivePathsLandUnderTheRootFolder) {
  // A "c:\" path lands under the fixture folder's "drive_c" subfolder.
  std::filesystem::create_directories(folder + "/drive_c/work");
  CSpreadSheet table("c:\\work\\Device.csv", ",", false);
  ASSERT_TRUE(table.SetHeaderRow({"Name"}, true));
  EXPECT_EQ(readBytes(folder + "/drive_c/work/Device.csv"), "Name\r\n");
}

TEST_F(SpreadSheetTest, NegativeRowsAndColumnsFailCleanly) {
  std::string file = tableFile("A,B\r\n1,2\r\n");
  CSpreadSheet table(file, ",", false);
  Fields fields{"kept"};
  // A negative row is refused before anything is written.
  EXPECT_FALSE(table.PutRow({"x"}, -1, false));
  EXPECT_EQ(table.LastErrorText(), "Row cannot be negative\n");
  EXPECT_FALSE(table.GetRow(fields, -2));
  EXPECT_EQ(fields, Fields{"kept"});
  std::string cell = "kept";
  EXPECT_FALSE(table.GetCell(cell, 1, -1));
  EXPECT_EQ(cell, "kept");
  EXPECT_EQ(table.FindRow("1", 1, -5, false), 0);
  EXPECT_EQ(table.LastErrorText(), "Row cannot be negative\n");
  // Column letters are not checked for being letters: "1" gives a negative column.
  EXPECT_LT(table.ColumnNumber("1", true), 0);
  // "1" taken as letters gives a negative column, which GetCellByField refuses.
  EXPECT_FALSE(table.GetCellByField(cell, "1", 2, true));
  EXPECT_EQ(table.LastErrorText(), "Column cannot be negative\n");
  EXPECT_EQ(table.FindRowByField("1", "1", 2, false, true), 0);
  // None of the failed calls changed the rows or the file.
  EXPECT_EQ(table.RowCount(), 2);
  EXPECT_EQ(readBytes(file), "A,B\r\n1,2\r\n");
}

TEST_F(SpreadSheetTest, AnyBytesLoadAndWriteBackAsRead) {
  std::string longLine(1 << 20, 'x');
  // The s literal keeps the NUL byte inside the string; the first line is 1 MiB long.
  std::string bytes = longLine + "\r\nnul\0inside,b\r\nlone\rcr\n,\n\"\nlast"s;
  std::string file = tableFile(bytes);
  CSpreadSheet table(file, ",", false);
  // A lone CR does not end a row; it stays inside the field.
  ASSERT_EQ(table.RowCount(), 6);
  EXPECT_EQ(row(table, 1), Fields{longLine});
  EXPECT_EQ(row(table, 2), (Fields{"nul\0inside"s, "b"}));
  EXPECT_EQ(row(table, 3), Fields{"lone\rcr"});
  EXPECT_EQ(row(table, 4), (Fields{"", ""}));
  // A lone quote loads as one empty field.
  EXPECT_EQ(row(table, 5), Fields{""});
  EXPECT_EQ(row(table, 6), Fields{"last"});
  ASSERT_TRUE(table.WriteBack());
  // The lone CR and the NUL are written back as read, the line ends become CR LF, and the
  // lone-quote line goes out as its quote, not as its empty field.
  EXPECT_EQ(readBytes(file), longLine + "\r\nnul\0inside,b\r\nlone\rcr\r\n,\r\n\"\r\nlast\r\n"s);
}

TEST_F(SpreadSheetTest, EmptySeparatorMakesEachLineOneField) {
  // With an empty separator a line is never split.
  CSpreadSheet table(tableFile("a,b\r\n"), "", false);
  EXPECT_EQ(row(table, 1), Fields{"a,b"});
}

TEST_F(SpreadSheetTest, FailedWriteIsReportedButTheRowIsKept) {
  CSpreadSheet table(path("missing-folder/Device.csv"), ",", false);
  // The folder does not exist, so the write fails and sets its error text, but the row stays in
  // memory and is counted.
  EXPECT_FALSE(table.PutRow({"a"}, 0, false));
  EXPECT_EQ(table.LastErrorText(), "Error writing file\n");
  EXPECT_EQ(table.RowCount(), 1);
  std::filesystem::create_directory(path("missing-folder"));
  // Once the folder exists, WriteBack writes the kept row.
  ASSERT_TRUE(table.WriteBack());
  EXPECT_EQ(readBytes(path("missing-folder/Device.csv")), "a\r\n");
}

// A file at a limit loads; one byte or one line more and it is refused like
// a file that cannot be read, before its lines are made.
TEST_F(SpreadSheetTest, TablesOverTheByteOrLineLimitAreNotLoaded) {
  using pv::options::kMaxTableFileBytes;
  using pv::options::kMaxTableLines;
  std::string header = "Id,Name\n";
  // The header plus this row is exactly kMaxTableFileBytes bytes.
  std::string longRow(kMaxTableFileBytes - header.size(), 'x');
  // kMaxTableLines line ends make exactly that many empty rows.
  std::string lineEnds(kMaxTableLines, '\n');
  struct Case {
    std::string bytes;
    std::int32_t rows;  // 0: refused
  };
  Case cases[] = {{header + longRow, 2},
                  {header + longRow + "x", 0},
                  {lineEnds, static_cast<std::int32_t>(kMaxTableLines)},
                  {lineEnds + "\n", 0},
                  {lineEnds + "unended last line", 0}};
  for (const Case& c : cases) {
    CSpreadSheet table(tableFile(c.bytes), ",", false);
    EXPECT_EQ(table.RowCount(), c.rows) << c.bytes.size() << " bytes";
    // A refused file gives the same error text as a file that cannot be opened.
    EXPECT_EQ(table.LastErrorText(), c.rows ? "" : "Error in opening file\n");
  }
}

TEST_F(SpreadSheetTest, WorkbookLoadsEmptyAndFailsItsWrites) {
  // With an XLS path the separator argument is a sheet name, and the table loads with no rows.
  CSpreadSheet book(path("Patch.XLS"), "Sheet1", false);
  EXPECT_EQ(book.RowCount(), 0);
  // A row other than 0 is refused while there is no header row.
  EXPECT_FALSE(book.PutRow({"a"}, 2, false));
  EXPECT_EQ(book.LastErrorText(), "No header row. Add header row first\n");
  // A repeated header field is refused, and the error text names the field.
  EXPECT_FALSE(book.SetHeaderRow({"Id", "Id"}, true));
  EXPECT_EQ(book.LastErrorText(), "Duplicate header row field:Id\n");
  EXPECT_FALSE(book.SetHeaderRow({"Id", "Name"}, true));  // nothing to write it to
  EXPECT_FALSE(book.PutRow({"1", "2", "3"}, 0, false));
  EXPECT_EQ(book.LastErrorText(),
            "Number of columns to be added cannot be greater than the number of fields\n");
  // With replace, a row at 1 is a new header row, and it may not be narrower than the header row
  // before it.
  EXPECT_FALSE(book.PutRow({"Only"}, 1, true));
  EXPECT_EQ(book.LastErrorText(),
            "Number of columns in new header row cannot be less than the number of columns in "
            "previous header row");
  // ClearTable fails on the workbook with its own error text.
  EXPECT_FALSE(book.ClearTable());
  EXPECT_EQ(book.LastErrorText(), "Error deleting sheet\n");
  // None of the calls created the workbook file.
  EXPECT_FALSE(std::filesystem::exists(path("Patch.XLS")));
}

}  // namespace
