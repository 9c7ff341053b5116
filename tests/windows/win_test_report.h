#pragma once
// What the Windows test programs share: PASS/FAIL/SKIP lines on standard
// output (the exit code is the number of failures) and bounded waits.
#include <windows.h>

#include <cstdio>
#include <string>

#include "support/time_scale.h"

namespace pvtest {

inline int failures = 0;

inline void report(bool ok, const std::string& name, const std::string& detail = "") {
  std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name.c_str(), detail.empty() ? "" : ": ",
              detail.c_str());
  std::fflush(stdout);
  if (!ok)
    ++failures;
}

inline void skip(const std::string& name, const std::string& why) {
  std::printf("SKIP %s: %s\n", name.c_str(), why.c_str());
  std::fflush(stdout);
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
