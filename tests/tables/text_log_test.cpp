// Text logs: the formatted text exactly, and a log that cannot be opened is
// skipped.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace pvtest
