// The main of every test program. Like gtest_main, except that a run in which
// tests were skipped and none failed ends with kSkippedExitCode, which CTest
// reports as a skip (SKIP_RETURN_CODE): a skipped test must not look passed.
#include <gtest/gtest.h>

namespace {
constexpr int kSkippedExitCode = 77;  // the SKIP_RETURN_CODE of tests/CMakeLists.txt
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int failed = RUN_ALL_TESTS();
  if (failed == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
    return kSkippedExitCode;
  return failed;
}
