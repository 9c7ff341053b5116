// Faults of the folders during a local patch download: a work folder that
// cannot be written, one that vanishes before or during FinishPatch, and a
// device library folder that is missing. The download must end promptly and
// the driver must go on serving. Tests run as root, where permission bits stop
// nothing, so an unwritable work folder is made by putting something in the
// way: a regular file where the folder should be, or folders where its tables
// should be.
#include <atomic>
#include <cstdio>
#include <thread>

#include "faults/fault_run.h"

namespace pvtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 300;

class FolderFault : public FaultRun {
 protected:
  std::string workFolder() const { return root.file("drive_c/work"); }

  // Dimmer channels and spots taking turns; every spot has two parts.
  void sendManyEntries() {
    for (int i = 1; i <= kEntries; ++i) {
      if (i % 2)
        send("", 0, {{i, 0, i % 512, 1}});
      else
        send("Mac 500", i, {{0, 1, i % 500, 16}, {0, 2, i % 500, 2}});
    }
  }

  // What holds after any download whose tables could not be written: every
  // entry was logged, the windows were told, the scratch folder is gone, and
  // nothing was shown (tables that cannot be written are not reported).
  void expectDownloadRanToTheEnd(PlayedWindow& rtInterface) {
    std::string log = patchLog();
    EXPECT_EQ(occurrences(log, "SendPatch: "), std::size_t(kEntries));
    EXPECT_NE(log.find("FinishPatch: Hdl=0\n"), std::string::npos);
    EXPECT_EQ(rtInterface.received(), std::vector<std::uint32_t>{25});
    EXPECT_FALSE(unpackFolderExists());
    EXPECT_EQ(messageBoxes(), "");
  }

  // Once the work folder is usable again, a download writes whole tables.
  void expectLocalDownloadWorks() {
    fs::create_directories(workFolder());
    StartPatch(0);
    send("", 0, {{5, 0, 4, 1}});
    send("Mac 500", 12, {{0, 0, 10, 16}});
    FinishPatch(0);
    EXPECT_EQ(workFile("Fixture.csv"), tableText({kFixtureHeader, "5,\"Dim_1\",0,5,1,0,0,0,,",
                                                  "10012,\"Spot575_1\",1,12,7,0,0,0,,"}));
    EXPECT_EQ(workFile("FixtureAddress.csv"),
              tableText({kAddressHeader, "5000,5,0,1,1,5", "10012000,10012,1,1,1,11"}));
    EXPECT_EQ(messageBoxes(), "");
  }
};

TEST_F(FolderFault, WorkFolderThatIsAFileEndsTheDownloadPromptly) {
  fs::remove_all(workFolder());
  writeFile(workFolder(), "not a folder");
  PlayedWindow rtInterface("RTInterface");
  double seconds = secondsTaken([&] {
    StartPatch(0);
    sendManyEntries();
    FinishPatch(0);
  });
  EXPECT_LT(seconds, kFaultBoundSeconds);
  expectDownloadRanToTheEnd(rtInterface);
  EXPECT_EQ(readFile(workFolder()), "not a folder");

  expectLevelsReadBack(40, 2);
  fs::remove(workFolder());
  expectLocalDownloadWorks();
}

TEST_F(FolderFault, TablesThatCannotBeReplacedEndTheDownloadPromptly) {
  const char* tables[] = {"Device.csv",    "Fixture.csv", "FixtureAddress.csv",
                          "Parameter.csv", "Step.csv",    "WheelAssignment.csv",
                          "SetList.csv"};
  for (const char* table : tables)
    writeFile(workFolder() + "/" + table + "/keep", "kept");
  PlayedWindow rtInterface("RTInterface");
  double seconds = secondsTaken([&] {
    StartPatch(0);
    sendManyEntries();
    FinishPatch(0);
  });
  EXPECT_LT(seconds, kFaultBoundSeconds);
  expectDownloadRanToTheEnd(rtInterface);
  for (const char* table : tables)
    EXPECT_EQ(readFile(workFolder() + "/" + table + "/keep"), "kept") << table;

  expectLevelsReadBack(41, 7);
  fs::remove_all(workFolder());
  expectLocalDownloadWorks();
}

TEST_F(FolderFault, WorkFolderRemovedBeforeFinishPatch) {
  PlayedWindow rtInterface("RTInterface");
  StartPatch(0);
  sendManyEntries();
  fs::remove_all(workFolder());
  double seconds = secondsTaken([&] { FinishPatch(0); });
  EXPECT_LT(seconds, kFaultBoundSeconds);
  expectDownloadRanToTheEnd(rtInterface);
  EXPECT_FALSE(fs::exists(workFolder())) << "the work folder was made again";

  expectLevelsReadBack(42, 11);
  expectLocalDownloadWorks();
}

// The remover races the download. Where the download wins (a loaded
// machine may give it the processor), the run is made again with the folder
// back, a few times; each run must end as promptly and as completely.
TEST_F(FolderFault, WorkFolderRemovedWhileFinishPatchWritesTheEntries) {
  bool removedWhileRunning = false;
  for (int run = 1; run <= 5 && !removedWhileRunning; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    fs::create_directories(workFolder());
    ClearPatch();  // a log of this run only
    PlayedWindow rtInterface("RTInterface");
    StartPatch(0);
    sendManyEntries();
    std::atomic<bool> finished{false};
    std::atomic<bool> removed{false};
    std::atomic<std::size_t> loggedAtRemoval{0};
    std::thread remover([&] {
      auto giveUp = Clock::now() + scaled(std::chrono::seconds(10));
      while (!finished && Clock::now() < giveUp && occurrences(patchLog(), "SendPatch: ") < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Again while the driver writes a table into the folder being removed.
      std::error_code ignored;
      while (fs::exists(workFolder()) && Clock::now() < giveUp)
        fs::remove_all(workFolder(), ignored);
      removed = !finished && !fs::exists(workFolder());
      loggedAtRemoval = occurrences(patchLog(), "SendPatch: ");
    });
    double seconds = secondsTaken([&] { FinishPatch(0); });
    finished = true;
    remover.join();
    removedWhileRunning = removed;
    std::printf("run %d: work folder %s after %zu of %d entries\n", run,
                removed ? "removed" : "not removed before the end", loggedAtRemoval.load(),
                kEntries);
    EXPECT_LT(seconds, kFaultBoundSeconds);
    expectDownloadRanToTheEnd(rtInterface);
    EXPECT_FALSE(removed && fs::exists(workFolder())) << "the work folder was made again";
  }
  EXPECT_TRUE(removedWhileRunning) << "the download ended before the folder was removed";

  expectLevelsReadBack(43, 15);
  expectLocalDownloadWorks();
}

// Missing library folders: the messages themselves are checked with the
// patch download's own tests; here only that the run ends and nothing breaks.
class MissingLibraryFault : public FaultRun {
 protected:
  MissingLibraryFault() { libraryDirSetting = "C:\\nolib"; }
  void buildLibrary() override {}
};

TEST_F(MissingLibraryFault, DownloadEndsPromptlyWithTheFolderMessages) {
  double seconds = secondsTaken([&] {
    StartPatch(0);
    send("", 0, {{5, 0, 4, 1}});
    send("Mac 500", 12, {{0, 0, 10, 16}});
    FinishPatch(0);
  });
  EXPECT_LT(seconds, kFaultBoundSeconds);
  std::string boxes = messageBoxes();
  EXPECT_NE(boxes.find("Couldn't be found !!!"), std::string::npos) << boxes;
  EXPECT_EQ(occurrences(boxes, "\n"), occurrences(boxes, "Couldn't be found !!!") +
                                          occurrences(boxes, "The Conversion table is missing"))
      << boxes;
  EXPECT_EQ(workFile("Fixture.csv"), tableText({kFixtureHeader}));
  EXPECT_FALSE(fs::exists(root.file("drive_c/nolib")));

  expectLevelsReadBack(44, 1);
  EXPECT_LT(secondsTaken([&] {
              StartPatch(0);
              send("", 0, {{6, 0, 5, 1}});
              FinishPatch(0);
            }),
            kFaultBoundSeconds);
}

}  // namespace
}  // namespace pvtest
