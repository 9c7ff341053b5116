// How text tables reach their files: appended rows append lines, other
// changes rewrite the file through a temporary file, a byte-order mark is
// kept, and a file that could not be loaded is not written over. After every
// write the file must hold exactly what a whole rewrite of the table's lines
// gives: each line followed by CR LF, after the byte-order mark if the file
// had one. The tests compute those bytes themselves.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/options.h"
#include "support/child_process.h"
#include "support/table_test_folder.h"
#include "tables_util/spreadsheet.h"

namespace {

using namespace std::string_literals;
using Fields = std::vector<std::string>;
using Lines = std::vector<std::string>;
using pv::CSpreadSheet;

const std::string kMark = "\xEF\xBB\xBF";
const std::string kWriteError = "Error writing file\n";

// The oracle: what a whole rewrite of these lines leaves in the file.
std::string rewritten(const Lines& lines, bool mark = false) {
  std::string bytes = mark ? kMark : "";
  for (const std::string& line : lines)
    bytes += line + "\r\n";
  return bytes;
}

std::string fileBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string joined(const Fields& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i)
    line += (i ? "," : "") + fields[i];
  return line;
}

class TextTableTest : public pvtest::TableTestFolder {
 protected:
  std::string tableFile(const std::string& bytes, const std::string& name = "Table.csv") {
    std::string file = path(name);
    writeBytes(file, bytes);
    return file;
  }

  static ino_t inodeOf(const std::string& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
  }

  // Names in the test folder other than the given ones: leftover temporary files.
  std::vector<std::string> strayNames(const std::vector<std::string>& expected) const {
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end())
        stray.push_back(name);
    }
    return stray;
  }
};

// ---- the equivalence, over seeded random changes ----------------------------

// The test's own model of a table: its lines, its byte-order mark and the
// column count that padding rows use.
struct Model {
  Lines lines;
  bool mark = false;
  std::size_t columns = 0;
  bool loadedWithHeader = false;

  void load() {
    columns = 0;
    for (const std::string& line : lines) {
      columns = std::max<std::size_t>(columns, std::count(line.begin(), line.end(), ',') + 1);
    }
    loadedWithHeader = !lines.empty();
  }

  void put(const Fields& values, std::size_t row, bool replace) {
    columns = std::max(columns, values.size());
    std::string line = joined(values);
    if (row == 0) {
      lines.push_back(line);
    } else if (row - 1 < lines.size()) {
      if (replace)
        lines[row - 1] = line;
      else
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(row - 1), line);
    } else {
      while (lines.size() < row - 1)
        lines.push_back(joined(Fields(columns, "\"\"")));
      lines.push_back(line);
    }
  }
};

class Dice {
 public:
  explicit Dice(unsigned seed) : engine(seed) {}
  std::size_t below(std::size_t n) { return n == 0 ? 0 : engine() % n; }

  // Fields with quotes, blanks, NULs and lone CRs, but never a separator or
  // a line end, and never a CR last (a line ending in CR loses it when read
  // from a file with LF line ends).
  Fields fields() {
    static const std::string alphabet = "ab \"x\0\r"s;
    Fields values(below(5));
    for (std::string& value : values) {
      for (std::size_t n = below(6); n > 0; --n)
        value += alphabet[below(alphabet.size())];
      if (!value.empty() && value.back() == '\r')
        value += 'z';
    }
    return values;
  }

 private:
  std::mt19937 engine;
};

// The forms a file can take when the table is loaded again.
enum class Form { asWritten, lfEnds, noFinalEnd, markToggled, empty, markOnly, missing };

std::string fileInForm(Model& model, Form form) {
  switch (form) {
    case Form::asWritten:
      return rewritten(model.lines, model.mark);
    case Form::lfEnds: {
      std::string bytes = model.mark ? kMark : "";
      for (const std::string& line : model.lines)
        bytes += line + "\n";
      return bytes;
    }
    case Form::noFinalEnd: {
      std::string bytes = rewritten(model.lines, model.mark);
      if (!model.lines.empty() && !model.lines.back().empty())
        bytes.resize(bytes.size() - 2);
      return bytes;
    }
    case Form::markToggled:
      model.mark = !model.mark;
      return rewritten(model.lines, model.mark);
    case Form::empty:
      model.lines.clear();
      model.mark = false;
      return "";
    case Form::markOnly:
      model.lines.clear();
      model.mark = true;
      return kMark;
    case Form::missing:
      model.lines.clear();
      model.mark = false;
      return "";
  }
  return "";
}

TEST_F(TextTableTest, EveryChangeLeavesTheBytesOfAWholeRewrite) {
  std::vector<unsigned> seeds;
  if (const char* chosen = std::getenv("PV_TABLE_SEED"))
    seeds.push_back(static_cast<unsigned>(std::strtoul(chosen, nullptr, 10)));
  for (unsigned seed = 1; seeds.size() < 8 && !std::getenv("PV_TABLE_SEED"); ++seed)
    seeds.push_back(seed);

  for (unsigned seed : seeds) {
    std::string file = path("Seeded" + std::to_string(seed) + ".csv");
    Dice dice(seed);
    Model model;
    auto table = std::make_unique<CSpreadSheet>(file, ",", false);
    std::string history;
    for (int step = 0; step < 250; ++step) {
      Fields values = dice.fields();
      std::size_t rows = model.lines.size();
      std::size_t choice = dice.below(100);
      bool wrote = true;
      std::string op;
      if (choice < 30) {
        op = "append";
        model.put(values, 0, false);
        wrote = table->PutRow(values, 0, false);
      } else if (choice < 45) {
        op = "put after the last row";
        model.put(values, rows + 1, false);
        wrote = table->PutRow(values, table->RowCount() + 1, false);
      } else if (choice < 55) {
        auto row = 1 + dice.below(rows);
        op = "replace row " + std::to_string(row);
        model.put(values, row, true);
        wrote = table->PutRow(values, static_cast<std::int32_t>(row), true);
      } else if (choice < 65) {
        auto row = 1 + dice.below(rows);
        op = "insert at row " + std::to_string(row);
        model.put(values, row, false);
        wrote = table->PutRow(values, static_cast<std::int32_t>(row), false);
      } else if (choice < 71) {
        auto row = rows + 2 + dice.below(3);
        op = "put at row " + std::to_string(row);
        model.put(values, row, false);
        wrote = table->PutRow(values, static_cast<std::int32_t>(row), false);
      } else if (choice < 79) {
        op = "header row";
        if (!model.loadedWithHeader)
          model.columns = values.size();
        model.put(values, 1, true);
        wrote = table->SetHeaderRow(values, true);
      } else if (choice < 82) {
        op = "clear";
        model.lines.clear();
        model.columns = 0;
        model.loadedWithHeader = false;
        wrote = table->ClearTable();
      } else if (choice < 86) {
        op = "write back";
        wrote = table->WriteBack();
      } else {
        auto form = static_cast<Form>(dice.below(7));
        op = "reload in form " + std::to_string(static_cast<int>(form));
        table.reset();
        std::string bytes = fileInForm(model, form);
        if (form == Form::missing)
          std::filesystem::remove(file);
        else
          writeBytes(file, bytes);
        model.load();
        table = std::make_unique<CSpreadSheet>(file, ",", false);
        ASSERT_EQ(table->RowCount(), static_cast<std::int32_t>(model.lines.size()))
            << "seed " << seed << " step " << step << history;
        continue;
      }
      history += "\n  " + op;
      ASSERT_TRUE(wrote) << "seed " << seed << " step " << step << ": " << op << history;
      ASSERT_EQ(readBytes(file), rewritten(model.lines, model.mark))
          << "seed " << seed << " (PV_TABLE_SEED=" << seed << " repeats it), step " << step << ": "
          << op << history;
      ASSERT_EQ(table->RowCount(), static_cast<std::int32_t>(model.lines.size()))
          << "seed " << seed << " step " << step << history;
    }
  }
  EXPECT_EQ(strayNames([&] {
              std::vector<std::string> names;
              for (unsigned seed : seeds)
                names.push_back("Seeded" + std::to_string(seed) + ".csv");
              return names;
            }()),
            std::vector<std::string>{});
}

// ---- appending --------------------------------------------------------------

// An append writes only the new lines, and the file stays the same file.
// Anything else rewrites the file whole, from the table's own lines, and so
// does a file changed behind the table's back, even to the same size.
TEST_F(TextTableTest, AddedRowsAreAppendedAndOtherChangesRewrite) {
  Lines lines = {"Id,Name", "1,a"};
  std::string file = tableFile(rewritten(lines));
  CSpreadSheet table(file, ",", false);
  ino_t inode = inodeOf(file);
  ASSERT_TRUE(table.PutRow({"2", "b"}, 0, false));
  ASSERT_TRUE(table.PutRow({"3", "c"}, table.RowCount() + 1, false));
  ASSERT_TRUE(table.PutRow({"5"}, 6, false));  // padding rows are added rows too
  lines = {"Id,Name", "1,a", "2,b", "3,c", "\"\",\"\"", "5"};
  EXPECT_EQ(readBytes(file), rewritten(lines));
  EXPECT_EQ(inodeOf(file), inode);

  ASSERT_TRUE(table.PutRow({"4", "d"}, 5, false));  // an insert
  lines = {"Id,Name", "1,a", "2,b", "3,c", "4,d", "\"\",\"\"", "5"};
  EXPECT_EQ(readBytes(file), rewritten(lines));
  EXPECT_NE(inodeOf(file), inode);

  // Edited in place to the same size (a second later, as a user would).
  std::string edited = readBytes(file);
  edited.replace(0, 7, "Id,NAME");
  writeBytes(file, edited);
  timespec later[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  later[1] = {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
  inode = inodeOf(file);
  ASSERT_TRUE(table.PutRow({"4b"}, 0, false));
  lines.push_back("4b");
  EXPECT_EQ(readBytes(file), rewritten(lines));
  EXPECT_NE(inodeOf(file), inode);

  // A file that grew or vanished behind the table's back is rewritten whole.
  writeBytes(file, readBytes(file) + "stray line\r\n");
  ASSERT_TRUE(table.PutRow({"6"}, 0, false));
  lines.push_back("6");
  EXPECT_EQ(readBytes(file), rewritten(lines));
  std::filesystem::remove(file);
  ASSERT_TRUE(table.PutRow({"7"}, 0, false));
  lines.push_back("7");
  EXPECT_EQ(readBytes(file), rewritten(lines));
  EXPECT_EQ(strayNames({"Table.csv"}), std::vector<std::string>{});
}

// The first write after loading appends only to a file already in the form a
// whole rewrite gives it.
TEST_F(TextTableTest, FirstWriteAfterLoadingAppendsOnlyToAFileInWrittenForm) {
  struct Case {
    std::string bytes;
    bool appends;
    std::string after;  // the file after one row "n" was added
  };
  const Case cases[] = {
      {"H\r\nr\r\n", true, "H\r\nr\r\nn\r\n"},       {"", true, "n\r\n"},
      {kMark + "H\r\n", true, kMark + "H\r\nn\r\n"}, {kMark, true, kMark + "n\r\n"},
      {"H\nr\n", false, "H\r\nr\r\nn\r\n"},          {"H\r\nr", false, "H\r\nr\r\nn\r\n"},
      {"H\r\nr\n", false, "H\r\nr\r\nn\r\n"},        {"H\r\n\n", false, "H\r\n\r\nn\r\n"},
      {kMark + "H\n", false, kMark + "H\r\nn\r\n"},  {"lone\rcr\r\n", true, "lone\rcr\r\nn\r\n"},
  };
  int number = 0;
  for (const Case& c : cases) {
    std::string file = tableFile(c.bytes, "case" + std::to_string(++number) + ".csv");
    CSpreadSheet table(file, ",", false);
    ino_t inode = inodeOf(file);
    ASSERT_TRUE(table.PutRow({"n"}, 0, false));
    EXPECT_EQ(readBytes(file), c.after) << "case " << number;
    EXPECT_EQ(inodeOf(file) == inode, c.appends) << "case " << number;
  }
}

// ---- the byte-order mark ----------------------------------------------------

// A conversion table saved as "CSV UTF-8" by Python's csv writer
// (fixtures/python_utf8_sig.csv, see make_python_csv_fixture.py).
TEST_F(TextTableTest, ByteOrderMarkIsNotPartOfTheFirstFieldAndIsKept) {
  std::string fixture = readBytes(std::string(PV_TABLES_FIXTURES) + "/python_utf8_sig.csv");
  ASSERT_EQ(fixture.substr(0, 3), kMark);
  std::string file = tableFile(fixture, "VistrelConvertTable.csv");
  CSpreadSheet table(file, ",", false);
  EXPECT_EQ(table.ColumnNumber("VistrelName", false), 1);
  EXPECT_EQ(table.FindRowByField("D\xC3\xA9"
                                 "coupe",
                                 "VistrelName", 2, false, false),
            3);
  std::string cell;
  ASSERT_TRUE(table.GetCellByField(cell, "HalcynID", 2, false));
  EXPECT_EQ(cell, "7");
  Fields header;
  ASSERT_TRUE(table.GetRow(header, 1));
  EXPECT_EQ(header, (Fields{"VistrelName", "HalcynID"}));

  ino_t inode = inodeOf(file);
  ASSERT_TRUE(table.PutRow({"Wash 1.2", ""}, 0, false));
  EXPECT_EQ(readBytes(file), fixture + "Wash 1.2,\r\n");
  EXPECT_EQ(inodeOf(file), inode);
  ASSERT_TRUE(table.SetHeaderRow({"Note"}, false));
  Lines lines = {"VistrelName,HalcynID,Note", "Spot 575 Profile,7",
                 "Projecteur D\xC3\xA9"
                 "coupe,23",
                 "Wash 1.2,"};
  EXPECT_EQ(readBytes(file), rewritten(lines, true));
  ASSERT_TRUE(table.ClearTable());
  EXPECT_EQ(readBytes(file), kMark);
  ASSERT_TRUE(table.SetHeaderRow({"A"}, true));
  EXPECT_EQ(readBytes(file), kMark + "A\r\n");

  // Only at the very start is it a mark; the backup keeps it too.
  std::string inside = tableFile(kMark + "H\nx,\xEF\xBB\xBFy\n" + kMark + "z\n", "inside.csv");
  CSpreadSheet kept(inside, ",", true);
  EXPECT_EQ(kept.RowCount(), 3);
  EXPECT_EQ(kept.ColumnNumber("H", false), 1);
  EXPECT_EQ(readBytes(inside + ".bak"), kMark + "H\r\nx,\xEF\xBB\xBFy\r\n" + kMark + "z\r\n");

  // A file without one never gains one.
  CSpreadSheet plain(path("new.csv"), ",", false);
  ASSERT_TRUE(plain.SetHeaderRow({"A"}, true));
  ASSERT_TRUE(plain.ClearTable());
  ASSERT_TRUE(plain.PutRow({"b"}, 0, false));
  EXPECT_EQ(readBytes(path("new.csv")), "b\r\n");
}

// ---- failed writes ----------------------------------------------------------

// A table of about 3000 bytes, then an append and a rewrite that both run out
// of room part way: each is reported, the file keeps its old bytes and no
// temporary file stays. Once there is room again the table writes what it
// holds. `limit` makes writes past 4096 bytes of one file fail; `release`
// lifts that.
void writesThatRunOutOfRoom(const std::string& folder, const std::function<void()>& limit,
                            const std::function<void()>& release, std::ostringstream& report) {
  Lines lines = {"Id,Name"};
  for (int i = 0; rewritten(lines).size() < 3000; ++i)
    lines.push_back(std::to_string(i) + ",device name " + std::to_string(i));
  std::string file = folder + "/Table.csv";
  {
    std::ofstream out(file, std::ios::binary);
    out << rewritten(lines);
  }
  std::string old = fileBytes(file);
  report << "size below the limit: " << (old.size() > 2500 && old.size() < 4096) << "\n";
  limit();
  CSpreadSheet table(file, ",", false);
  bool appended = table.PutRow({std::string(2000, 'w')}, 0, false);
  report << "append: " << appended << " " << table.LastErrorText();
  report << "kept: " << (fileBytes(file) == old) << "\n";
  bool replaced = table.PutRow({"r", "s"}, 2, true);
  report << "rewrite: " << replaced << " " << table.LastErrorText();
  report << "kept: " << (fileBytes(file) == old) << "\n";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name != "Table.csv" && name != "filler")
      report << "left behind: " << name << "\n";
  }
  release();
  report << "later: " << table.WriteBack() << "\n";
  lines.push_back(std::string(2000, 'w'));
  lines[1] = "r,s";
  report << "saved: " << (fileBytes(file) == rewritten(lines)) << "\n";
}

const char kRanOutOfRoom[] =
    "size below the limit: 1\n"
    "append: 0 Error writing file\nkept: 1\n"
    "rewrite: 0 Error writing file\nkept: 1\n"
    "later: 1\nsaved: 1\n";

TEST_F(TextTableTest, WritesPastTheFileSizeLimitKeepTheOldFile) {
  std::string report = pvtest::reportFromChild([&](std::ostringstream& out) {
    ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead
    rlimit original{};
    ::getrlimit(RLIMIT_FSIZE, &original);
    auto limit = [&] {
      rlimit lowered = original;
      lowered.rlim_cur = 4096;
      ::setrlimit(RLIMIT_FSIZE, &lowered);
    };
    auto release = [&] { ::setrlimit(RLIMIT_FSIZE, &original); };
    writesThatRunOutOfRoom(folder, limit, release, out);
  });
  EXPECT_EQ(report, kRanOutOfRoom);
}

// The same on a full file system: a tmpfs of a few pages, mounted in a mount
// namespace of the child's own. Needs root; skipped where mounting fails.
TEST_F(TextTableTest, WritesToAFullDiskKeepTheOldFile) {
  std::string disk = path("disk");
  std::filesystem::create_directory(disk);
  std::string report = pvtest::reportFromChild([&](std::ostringstream& out) {
    if (!pvtest::mountSmallDisk(disk, "64k")) {
      out << "skip";
      return;
    }
    std::string filler = disk + "/filler";
    // Fills every page but the table's: its last page still takes some bytes.
    auto limit = [&] {
      int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      std::string block(4096, 'f');
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      while (::write(fd, block.data(), 1) > 0) {
      }
      ::close(fd);
    };
    auto release = [&] { ::unlink(filler.c_str()); };
    writesThatRunOutOfRoom(disk, limit, release, out);
  });
  if (report == "skip")
    GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(report, kRanOutOfRoom);
}

// A rewrite keeps the file's mode and owner, writes through a link, refuses a
// read-only file and a folder, and leaves no temporary file either way.
TEST_F(TextTableTest, RewritesKeepModeOwnerAndLinksAndRefuseReadOnlyFiles) {
  std::string file = tableFile("A\r\nb\r\n");
  ::chmod(file.c_str(), 0640);
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), 1234, 4321), 0);
  }
  CSpreadSheet table(file, ",", false);
  ASSERT_TRUE(table.PutRow({"B"}, 2, true));
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 4321u);
  }

  std::filesystem::create_directory(path("real"));
  std::string target = tableFile("L\r\n", "real/Linked.csv");
  std::filesystem::create_symlink("real/Linked.csv", path("Linked.csv"));
  CSpreadSheet linked(path("Linked.csv"), ",", false);
  ASSERT_TRUE(linked.PutRow({"x"}, 0, false));
  ASSERT_TRUE(linked.PutRow({"M"}, 1, true));
  EXPECT_TRUE(std::filesystem::is_symlink(path("Linked.csv")));
  EXPECT_EQ(readBytes(target), "M\r\nx\r\n");

  // Read-only counts for root too, as it does on Windows.
  std::string readOnly = tableFile("R\r\n", "ReadOnly.csv");
  ::chmod(readOnly.c_str(), 0444);
  CSpreadSheet refused(readOnly, ",", false);
  EXPECT_FALSE(refused.PutRow({"appended"}, 0, false));
  EXPECT_EQ(refused.LastErrorText(), kWriteError);
  EXPECT_FALSE(refused.PutRow({"replaced"}, 1, true));
  EXPECT_FALSE(refused.ClearTable());
  EXPECT_EQ(readBytes(readOnly), "R\r\n");

  std::filesystem::create_directory(path("Folder.csv"));
  CSpreadSheet onFolder(path("Folder.csv"), ",", false);
  EXPECT_FALSE(onFolder.ClearTable());
  EXPECT_EQ(onFolder.LastErrorText(), kWriteError);
  EXPECT_EQ(strayNames({"Table.csv", "real", "Linked.csv", "ReadOnly.csv", "Folder.csv"}),
            std::vector<std::string>{});
}

// ---- a file that could not be loaded ----------------------------------------

// It is never written over by the nearly empty table loaded in its place;
// ClearTable still empties it, and the table works normally after that. A
// missing file is simply a new table.
TEST_F(TextTableTest, FileThatCouldNotBeLoadedIsOnlyEverCleared) {
  using pv::options::kMaxTableFileBytes;
  using pv::options::kMaxTableLines;
  const std::string tooLarge = "Id\r\n" + std::string(kMaxTableFileBytes, 'x');
  const std::string tooManyLines(kMaxTableLines + 1, '\n');
  for (const std::string* bytes : {&tooLarge, &tooManyLines}) {
    std::string file = tableFile(*bytes);
    CSpreadSheet table(file, ",", false);
    EXPECT_EQ(table.LastErrorText(), "Error in opening file\n");
    EXPECT_FALSE(table.PutRow({"1"}, 0, false));
    EXPECT_EQ(table.LastErrorText(), kWriteError);
    EXPECT_FALSE(table.SetHeaderRow({"Id"}, true));
    EXPECT_FALSE(table.PutRow({"2"}, 5, false));
    EXPECT_FALSE(table.WriteBack());
    EXPECT_TRUE(readBytes(file) == *bytes) << bytes->size() << " bytes";

    ASSERT_TRUE(table.ClearTable());
    EXPECT_EQ(readBytes(file), "");
    ASSERT_TRUE(table.SetHeaderRow({"Id"}, true));
    ASSERT_TRUE(table.PutRow({"1"}, 0, false));
    EXPECT_EQ(readBytes(file), "Id\r\n1\r\n");
  }

  CSpreadSheet missing(path("sub/New.csv"), ",", false);
  EXPECT_FALSE(missing.PutRow({"a"}, 0, false));  // no folder yet
  std::filesystem::create_directory(path("sub"));
  ASSERT_TRUE(missing.PutRow({"b"}, 0, false));
  EXPECT_EQ(readBytes(path("sub/New.csv")), "a\r\nb\r\n");
}

}  // namespace
