#pragma once
// The one factor by which the tests stretch their waits on a leg that runs
// under emulation: PV_TEST_TIME_SCALE, a whole number, set for the qemu legs
// in tests/leg_banner.sh and handed to every test by CTest (1 elsewhere).
// It stretches upper bounds and waits only. A lower bound ("waited at least
// the time-out") and the drivers' own constants are never scaled, and no test
// asserts how fast the machine is.
#include <chrono>
#include <cstdlib>

namespace pvtest {

inline int timeScale() {
  static const int scale = [] {
    const char* text = std::getenv("PV_TEST_TIME_SCALE");
    int value = text ? std::atoi(text) : 1;
    return value > 1 ? value : 1;
  }();
  return scale;
}

inline double scaledSeconds(double seconds) {
  return seconds * timeScale();
}
inline int scaledMs(int milliseconds) {
  return milliseconds * timeScale();
}

template <typename Rep, typename Period>
auto scaled(std::chrono::duration<Rep, Period> bound) {
  return bound * timeScale();
}

}  // namespace pvtest
