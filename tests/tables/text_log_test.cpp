// Text logs: the formatted text exactly, and a log that cannot be opened is
// skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "support/temp_root.h"
#include "tables_util/text_log.h"

namespace pvtest {
namespace {

TEST(Logs, AppendWritesExactlyTheFormattedTextAndClearEmpties) {
  pv::TextLog patch("c:\\PvDorvatine_AutoPatch.log"), focus("c:\\PvDorvatine_AutoFocus.log");
  TempRoot root;
  patch.append("StartPatch: Hdl=%d\n", 3);
  patch.append("StartPatch: Hdl=%d\n", 4);
  focus.append("%s", "no line end");
  const std::string patchLog = root.file("drive_c/PvDorvatine_AutoPatch.log");
  EXPECT_EQ(readFile(patchLog), "StartPatch: Hdl=3\nStartPatch: Hdl=4\n");
  EXPECT_EQ(readFile(root.file("drive_c/PvDorvatine_AutoFocus.log")), "no line end");
  patch.clear();
  EXPECT_TRUE(std::filesystem::exists(patchLog));
  EXPECT_EQ(readFile(patchLog), "");
  focus.clear();
  EXPECT_EQ(readFile(root.file("drive_c/PvDorvatine_AutoFocus.log")), "");
}

TEST(Logs, ALogThatCannotBeOpenedIsSkipped) {
  TempRoot root;
  std::filesystem::create_directories(root.file("drive_c/PvDorvatine_AutoPatch.log"));
  pv::TextLog patch("c:\\PvDorvatine_AutoPatch.log");
  patch.append("dropped\n");
  patch.clear();
  EXPECT_TRUE(std::filesystem::is_directory(root.file("drive_c/PvDorvatine_AutoPatch.log")));
}

// A link planted at a log's path is never followed: neither a message nor
// clearing the log (ClearBlindAF) reaches the file it leads to. A pipe in a
// log's place does not hold the caller.
TEST(Logs, ALinkOrAPipeAtALogsPathIsNotWrittenThrough) {
  TempRoot root;
  std::filesystem::create_directories(root.file("drive_c"));
  const std::string target = root.file("precious.txt");
  writeFile(target, "precious");
  const std::string link = root.file("drive_c/PvDorvatine_AutoFocus.log");
  std::filesystem::create_symlink(target, link);
  pv::TextLog focus("c:\\PvDorvatine_AutoFocus.log");
  focus.append("SendSpot\n");
  focus.clear();
  EXPECT_EQ(readFile(target), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  const std::string pipe = root.file("drive_c/PvDorvatine_AutoPatch.log");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  pv::TextLog patch("c:\\PvDorvatine_AutoPatch.log");
  auto written = std::async(std::launch::async, [&] {
    patch.append("StartPatch\n");
    patch.clear();
  });
  bool ended = written.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!ended) {
    // A reader lets the waiting open go on; it stays open so no write breaks.
    int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    written.wait();
    ::close(reader);
  }
  EXPECT_TRUE(ended) << "the log waited for a reader of the pipe";
}

// Held open for a run of messages, the log gets the same bytes, each on disk
// as soon as it is written; once let go it is no longer held: a log removed
// meanwhile is created anew by the next message.
TEST(Logs, AHeldLogWritesTheSameBytesAtOnceAndIsLetGo) {
  TempRoot root;
  const std::string path = root.file("drive_c/PvDorvatine_AutoPatch.log");
  pv::TextLog log("c:\\PvDorvatine_AutoPatch.log");
  {
    pv::TextLog::Hold held(log);
    log.append("a=%d\n", 1);
    EXPECT_EQ(readFile(path), "a=1\n");
    log.clear();  // emptied while held
    log.append("%s", "b\n");
    EXPECT_EQ(readFile(path), "b\n");
  }
  std::filesystem::remove(path);
  log.append("c\n");
  EXPECT_EQ(readFile(path), "c\n");
}

}  // namespace
}  // namespace pvtest
