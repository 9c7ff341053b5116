// The host killed (SIGKILL) at random moments of a local patch download: in
// StartPatch, in FinishPatch and in the unload. Each round a child process
// loads PvHalcyn, downloads one of two patches (so that the old tables and
// the new differ), unloads it, and is killed part way. After every kill each
// console table holds its old content, or its new content up to some row
// (never less than the header row: never empty), the conversion tables and
// the registry file are whole, and the log ends with a whole line. After the
// next download nothing of the killed writes is left: no temporary file and
// no scratch folder. PV_KILL_ROUNDS sets the number of kills (the soak runs
// more), PV_KILL_SEED replays a run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "autopatch/patch_driver.h"
#include "support/test_seed.h"

namespace pvtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kConsoleTables[] = {"Device.csv",    "Fixture.csv", "FixtureAddress.csv",
                                      "Parameter.csv", "Step.csv",    "WheelAssignment.csv",
                                      "SetList.csv"};

// The child's marks on its pipe: the phase it enters.
enum Phase : char { kStart = 'S', kFinish = 'F', kUnload = 'U', kDone = 'D' };
constexpr Phase kKilledPhases[] = {kStart, kFinish, kUnload};

using Snapshot = std::map<std::string, std::string>;

class KilledDownload : public PatchDriverTest {
 protected:
  void SetUp() override {
    PatchDriverTest::SetUp();
    // The children load the library themselves; the test process does not
    // hold it, so that each child's unload is a real one.
    ASSERT_TRUE(driver->unload());
  }

  // One download in a child: load, StartPatch, the entries of patch
  // `patch`, FinishPatch, unload; each phase marked on `marks` as it begins.
  [[noreturn]] void runChild(int patch, int marks) {
    auto mark = [marks](Phase phase) {
      char c = phase;
      if (::write(marks, &c, 1) != 1)
        ::_exit(3);
    };
    {
      DriverLibrary library(PV_HALCYN_LIB);
      if (!library.loaded())
        ::_exit(2);
      mark(kStart);
      library.StartPatch(patch);
      for (int i = 1; i <= 24; ++i) {
        PvPatchPart parts[2] = {{i + 100 * patch, 0, i, 1}, {0, 1, i + patch, 2}};
        if (i % 3 == 0)
          library.SendPatch("", 0, 1, parts);
        else
          library.SendPatch(i % 3 == 1 ? "Mac 500" : "Big Spot", i + 40 * patch, 2, parts);
      }
      mark(kFinish);
      library.FinishPatch(patch);
      mark(kUnload);
      library.unload();
    }
    mark(kDone);
    ::_exit(0);
  }

  struct Round {
    pid_t child = -1;
    int marks = -1;
  };

  Round startChild(int patch) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(ends[0]);
      runChild(patch, ends[1]);
    }
    ::close(ends[1]);
    return {child, ends[0]};
  }

  // Reads marks until `phase` (true) or the child's end (false).
  static bool waitForPhase(const Round& round, Phase phase) {
    char c = 0;
    while (::read(round.marks, &c, 1) == 1) {
      if (c == phase)
        return true;
    }
    return false;
  }

  // Waits at most 30 s for the child's end; true when SIGKILL ended it.
  static bool reap(const Round& round) {
    int status = 0;
    for (auto until = Clock::now() + std::chrono::seconds(30);
         ::waitpid(round.child, &status, WNOHANG) == 0;) {
      if (Clock::now() > until) {
        ::kill(round.child, SIGKILL);
        ::waitpid(round.child, &status, 0);
        ADD_FAILURE() << "a download did not end within 30 s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(round.marks);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // A download that is not killed; its phases' lengths, for the next kills.
  std::map<Phase, Clock::duration> cleanDownload(int patch) {
    std::map<Phase, Clock::duration> lengths;
    Round round = startChild(patch);
    Clock::time_point began = Clock::now();
    Phase current = kStart;
    char c = 0;
    while (::read(round.marks, &c, 1) == 1) {
      Clock::time_point now = Clock::now();
      if (c != kStart)
        lengths[current] = now - began;
      current = Phase(c);
      began = now;
    }
    reap(round);
    return lengths;
  }

  Snapshot tables() const {
    Snapshot files;
    for (const char* table : kConsoleTables)
      files[table] = workFile(table);
    return files;
  }

  // Files of the driver's rewrites left behind, anywhere under the root.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
      std::string name = entry.path().filename().string();
      if (name.find(".tmp.") != std::string::npos)
        found.push_back(entry.path().string());
    }
    return found;
  }

  // The file is its old content, or the new content up to a row boundary,
  // the header row at least.
  static bool oldOrRowPrefixOfNew(const std::string& now, const std::string& old,
                                  const std::string& fresh) {
    if (now == old)
      return true;
    std::size_t header = fresh.find("\r\n");
    return now.size() >= header + 2 && fresh.compare(0, now.size(), now) == 0 &&
           now.compare(now.size() - 2, 2, "\r\n") == 0;
  }
};

TEST_F(KilledDownload, TablesStayWholeAndLeftoversGo) {
  std::uint64_t seed = testSeed("PV_KILL_SEED");
  std::mt19937_64 random(seed);
  const char* rounds = std::getenv("PV_KILL_ROUNDS");
  const int kills = rounds && *rounds ? std::atoi(rounds) : 24;
  const std::string convert = readFile(libraryFile("VistrelConvertTable.csv"));
  const std::string names = readFile(libraryFile("IdToNameTable.csv"));

  // The two patches' complete tables, from downloads that are not killed.
  Snapshot complete[2];
  std::map<Phase, Clock::duration> lengths;
  for (int patch : {0, 1, 0}) {
    lengths = cleanDownload(patch);
    complete[patch] = tables();
  }
  ASSERT_NE(complete[0]["Fixture.csv"], complete[1]["Fixture.csv"]);
  ASSERT_EQ(lengths.size(), 3u) << "the clean download did not run through";

  int killed = 0, leftoversSeen = 0;
  std::map<char, int> killedIn;
  for (int attempt = 0; killed < kills && attempt < 4 * kills; ++attempt) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", attempt " + std::to_string(attempt));
    int patch = attempt % 2;
    Snapshot old = tables();
    Phase phase = kKilledPhases[random() % 3];
    auto offset = std::chrono::nanoseconds(
        random() % std::uint64_t(std::chrono::nanoseconds(lengths[phase]).count() + 1));
    Round round = startChild(patch);
    if (waitForPhase(round, phase)) {
      std::this_thread::sleep_for(offset);
      ::kill(round.child, SIGKILL);
    }
    if (!reap(round))
      continue;  // it ended before the kill
    ++killed;
    ++killedIn[phase];
    for (const char* table : kConsoleTables) {
      ASSERT_TRUE(oldOrRowPrefixOfNew(workFile(table), old[table], complete[patch][table]))
          << table << " after a kill in phase " << char(phase) << ":\n"
          << workFile(table);
    }
    ASSERT_EQ(readFile(libraryFile("VistrelConvertTable.csv")), convert);
    ASSERT_EQ(readFile(libraryFile("IdToNameTable.csv")), names);
    std::string registry = readFile(root.file("registry.reg"));
    ASSERT_NE(registry.find("\"WorkDir\"=\"C:\\\\work\"\r\n"), std::string::npos) << registry;
    std::string log = patchLog();
    ASSERT_TRUE(log.empty() || log.back() == '\n') << "a log line cut short";
    leftoversSeen += leftovers().empty() ? 0 : 1;
    if (killed % 6 == 0) {
      cleanDownload(patch);
      ASSERT_EQ(tables(), complete[patch]);
      ASSERT_EQ(leftovers(), std::vector<std::string>{});
      ASSERT_FALSE(unpackFolderExists());
    }
  }
  cleanDownload(1);
  EXPECT_EQ(tables(), complete[1]);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(unpackFolderExists());
  EXPECT_EQ(killed, kills) << "too many downloads ended before their kill";
  std::printf("%d kills (StartPatch %d, FinishPatch %d, unload %d); %d left temporary files\n",
              killed, killedIn[kStart], killedIn[kFinish], killedIn[kUnload], leftoversSeen);
}

}  // namespace
}  // namespace pvtest
