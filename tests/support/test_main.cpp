// The main of every test program. Like gtest_main, except that a run in which
// tests were skipped and none failed ends with kSkippedExitCode, which CTest
// reports as a skip (SKIP_RETURN_CODE): a skipped test must not look passed.
#include <gtest/gtest.h>

#include <cstdio>

namespace {
constexpr int kSkippedExitCode = 77;  // the SKIP_RETURN_CODE of tests/CMakeLists.txt
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int failed = RUN_ALL_TESTS();
  // A filter that matches nothing (a renamed case) must not pass unnoticed.
  if (failed == 0 && testing::UnitTest::GetInstance()->test_to_run_count() == 0 &&
      !testing::GTEST_FLAG(list_tests)) {
    std::fprintf(stderr, "no test matched the filter\n");
    return 1;
  }
  if (failed == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
    return kSkippedExitCode;
  return failed;
}
