// A local patch download onto a disk that fills: drive C is a small tmpfs,
// mounted in a child process of its own (root only; skipped elsewhere). The
// disk is filled, to a few pages of room, before StartPatch or before
// FinishPatch, so that the first write to fail is, from run to run, the
// emptying of a table, the unpacking of a device file, a log record or a
// table row. Each time: one message box, naming the cause; the download stops
// there and still ends as usual (both windows told); every table holds whole
// entries only (no fixture without its address rows, no device without its
// rows); the log holds whole records. Once there is room again the next
// download is whole, and its log records start on lines of their own.
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "autopatch/patch_driver.h"
#include "support/child_process.h"

namespace pvtest {
namespace {

namespace fs = std::filesystem;

const char* const kConsoleTables[] = {"Device.csv",    "Fixture.csv", "FixtureAddress.csv",
                                      "Parameter.csv", "Step.csv",    "WheelAssignment.csv",
                                      "SetList.csv"};

std::vector<std::string> linesOf(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = text.find(end); at != std::string::npos; at = text.find(end, start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + end.size();
  }
  if (start < text.size())
    lines.push_back(text.substr(start) + "<no line end>");
  return lines;
}

// The FixtureID of each row (its first field), and how many rows have it.
std::map<std::string, int> countByFirstField(const std::vector<std::string>& rows,
                                             std::size_t field = 0) {
  std::map<std::string, int> counts;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::stringstream cells(rows[i]);
    std::string cell;
    for (std::size_t f = 0; f <= field; ++f)
      std::getline(cells, cell, ',');
    ++counts[cell];
  }
  return counts;
}

bool isRowPrefix(const std::string& part, const std::string& whole) {
  std::size_t header = whole.find("\r\n");
  return part.size() >= header + 2 && whole.compare(0, part.size(), part) == 0 &&
         part.compare(part.size() - 2, 2, "\r\n") == 0;
}

class FullDisk : public PatchDriverTest {
 protected:
  using Snapshot = std::map<std::string, std::string>;

  void download() {
    StartPatch(0);
    sendEntries();
    FinishPatch(0);
  }
  // 300 spots of two devices, each with two parts, and 100 dimmer channels:
  // tables of several pages each.
  void sendEntries() {
    for (int i = 1; i <= 300; ++i)
      send(i % 2 ? "Mac 500" : "Big Spot", i, {part(0, 1, i), part(0, 2, i)});
    for (int i = 1; i <= 100; ++i)
      send("", 0, {part(i, 0, i)});
  }
  static PvPatchPart part(int ctrl, int port, int dmx) { return PvPatchPart{ctrl, port, dmx, 1}; }

  // Fills the disk under `folder`, then gives back `pages` pages of it.
  static void fillLeaving(const std::string& folder, int pages) {
    std::string filler = folder + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    off_t size = ::lseek(fd, 0, SEEK_END);
    int cut = ::ftruncate(fd, std::max<off_t>(0, size - off_t(pages) * 4096));
    (void)cut;
    ::close(fd);
  }

  // In the child: the tables and the log of a download on a full drive C,
  // copied to `out`, with the windows' messages and the boxes shown; then a
  // download once the disk has room again, copied to `out`/after.
  void runOnSmallDisk(bool beforeStart, int pages, const std::string& out,
                      std::ostringstream& report) {
    std::string drive = root.file("drive_c");
    if (!mountSmallDisk(drive, "2m")) {
      report << "skip";
      return;
    }
    fs::copy(root.file("stash"), drive, fs::copy_options::recursive);  // the old tables
    fs::remove(root.file("messagebox.log"));
    {
      PlayedWindow rtInterface("RTInterface");
      PlayedWindow browser("Dorvatine_Browser");
      if (beforeStart)
        fillLeaving(drive, pages);
      StartPatch(0);
      sendEntries();
      if (!beforeStart)
        fillLeaving(drive, pages);
      FinishPatch(0);
      for (std::uint32_t message : rtInterface.received())
        report << "RTInterface " << message << "\n";
      for (std::uint32_t message : browser.received())
        report << "Dorvatine_Browser " << message << "\n";
    }
    auto keep = [&](const std::string& folder) {
      fs::create_directories(folder);
      for (const char* table : kConsoleTables)
        fs::copy_file(drive + "/work/" + table, folder + "/" + table);
      fs::copy_file(drive + "/PvDorvatine_AutoPatch.log", folder + "/patch.log");
    };
    keep(out);
    fs::copy_file(root.file("messagebox.log"), out + "/boxes.log");
    fs::remove(drive + "/filler");
    download();
    keep(out + "/after");
    report << "scratch folder left: " << fs::exists(drive + "/lib/Device/Device") << "\n";
  }

  // Every record of the log is one of the download's lines, whole.
  static void expectWholeRecords(const std::string& log) {
    static const std::regex record(
        "StartPatch: Hdl=0|FinishPatch: Hdl=0|SendPatch: Type=(Mac 500|Big Spot|), Spot=\\d+, "
        "NumParts=\\d|  Part \\d:  CtrlChan=\\d+, PortNum=\\d, DMXChan=\\d+, NumChans=1");
    if (log.empty())
      return;  // no record had room
    EXPECT_EQ(log.back(), '\n');
    for (const std::string& line : linesOf(log, "\n"))
      ASSERT_TRUE(std::regex_match(line, record)) << "not a whole record: [" << line << "]";
  }

  // Whole entries only: each table a row prefix of the whole download's (or
  // the whole old one), the same fixtures in the fixture and address tables
  // with all their address rows, and every device listed with its rows.
  void expectWholeEntries(const std::string& out, const Snapshot& complete) {
    std::map<std::string, std::vector<std::string>> rows;
    for (const char* table : kConsoleTables) {
      std::string now = readFile(out + "/" + table);
      EXPECT_TRUE(isRowPrefix(now, complete.at(table))) << table << ":\n" << now;
      rows[table] = linesOf(now, "\r\n");
    }
    std::map<std::string, int> fixtures = countByFirstField(rows["Fixture.csv"]);
    std::map<std::string, int> addressed = countByFirstField(rows["FixtureAddress.csv"], 1);
    std::map<std::string, int> allAddresses =
        countByFirstField(linesOf(complete.at("FixtureAddress.csv"), "\r\n"), 1);
    EXPECT_EQ(fixtures.size(), addressed.size()) << "a fixture without its address rows";
    for (const auto& [fixture, count] : addressed) {
      EXPECT_EQ(fixtures.count(fixture), 1u) << "address rows of no fixture " << fixture;
      EXPECT_EQ(count, allAddresses[fixture]) << "fixture " << fixture << " half addressed";
    }
    std::map<std::string, int> devices = countByFirstField(rows["Device.csv"]);
    std::map<std::string, int> used = countByFirstField(rows["Fixture.csv"], 4);
    std::map<std::string, int> parameters = countByFirstField(rows["Parameter.csv"], 5);
    EXPECT_EQ(used.size(), devices.size()) << "a device listed without its fixtures, or missing";
    for (const auto& [device, count] : used)
      EXPECT_EQ(parameters.count(device), 1u) << "device " << device << " without its parameters";
    std::size_t setRows = rows["SetList.csv"].size();
    EXPECT_TRUE(setRows == 1 || setRows == 4) << "a set list cut short";
  }
};

TEST_F(FullDisk, StopsTheDownloadOnceAndKeepsTablesAndLogWhole) {
  // The whole download's tables, as any download of this patch leaves them.
  download();
  Snapshot complete;
  for (const char* table : kConsoleTables)
    complete[table] = workFile(table);
  ClearPatch();
  fs::copy(root.file("drive_c"), root.file("stash"), fs::copy_options::recursive);

  struct Fill {
    bool beforeStart;
    int pages;
  };
  std::set<std::string> causes;
  for (Fill fill : {Fill{true, 0}, Fill{false, 0}, Fill{false, 3}, Fill{false, 6}, Fill{false, 9},
                    Fill{false, 12}, Fill{false, 16}}) {
    std::string out =
        root.file("run-" + std::to_string(fill.beforeStart) + "-" + std::to_string(fill.pages));
    SCOPED_TRACE(out);
    std::string report = reportFromChild([&](std::ostringstream& text) {
      try {
        runOnSmallDisk(fill.beforeStart, fill.pages, out, text);
      } catch (const std::exception& failure) {
        text << failure.what();
      }
    });
    if (report == "skip")
      GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    EXPECT_EQ(report, "RTInterface 25\nDorvatine_Browser 41\nscratch folder left: 0\n");
    // One box, naming the cause and where: the step's message, then the
    // system's reason and the path on a line of their own.
    std::vector<std::string> boxes = linesOf(readFile(out + "/boxes.log"), "\n");
    ASSERT_EQ(boxes.size(), 1u) << readFile(out + "/boxes.log");
    static const std::regex box(
        "\\{\"caption\": \"\", \"text\": \"(Error writing file|Error in unzipping device file: "
        "C:\\\\\\\\lib\\\\\\\\Device\\\\\\\\[A-Za-z0-9 ]+\\.dhf\\.)\\\\nNo space left on device "
        "C:\\\\\\\\(work|lib)\\\\\\\\.*\", \"pid\": [0-9]+\\}");
    EXPECT_TRUE(std::regex_match(boxes[0], box)) << boxes[0];
    causes.insert(boxes[0].find("Error writing file") != std::string::npos ? "table" : "unpack");
    std::printf("%s: %s\n", out.c_str(), boxes[0].c_str());
    expectWholeEntries(out, complete);
    expectWholeRecords(readFile(out + "/patch.log"));
    for (const char* table : kConsoleTables)
      EXPECT_EQ(readFile(out + "/after/" + table), complete[table]) << "after: " << table;
    std::string after = readFile(out + "/after/patch.log");
    EXPECT_NE(after.find("FinishPatch: Hdl=0\n"), std::string::npos) << "no room for the log after";
    expectWholeRecords(after);
  }
  // The fill levels reach both kinds of write.
  EXPECT_EQ(causes.size(), 2u);
}

}  // namespace
}  // namespace pvtest
