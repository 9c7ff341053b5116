#pragma once
// What the Windows test programs share: GoogleTest's run, which also fails
// when no case matched the filter, and bounded waits. A skipped case is
// reported as SKIPPED and does not fail the run.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "support/time_scale.h"

namespace pvtest {

// RUN_ALL_TESTS, after the program has taken its own arguments: 0 when every
// case passed or was skipped.
inline int runTests() {
  int failed = RUN_ALL_TESTS();
  if (failed == 0 && testing::UnitTest::GetInstance()->test_to_run_count() == 0 &&
      !GTEST_FLAG_GET(list_tests)) {
    std::fprintf(stderr, "no test matched the filter\n");
    return 1;
  }
  return failed;
}

// Waits at most `timeoutMs`, stretched by the tests' time factor, for
// `done`; its last answer.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs) {
  for (int waited = 0; waited < scaledMs(timeoutMs); waited += 5) {
    if (done())
      return true;
    ::Sleep(5);
  }
  return done();
}

}  // namespace pvtest
