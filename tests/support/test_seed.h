#pragma once
// The seed of a random walk: from the environment variable when it is set
// (to replay a run), otherwise new for every run. It is printed before the
// walk starts, so that a failing or crashing run can be replayed.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pvtest {

inline std::uint64_t testSeed(const char* variable) {
  std::uint64_t seed = 0;
  if (const char* given = std::getenv(variable); given && *given) {
    seed = std::strtoull(given, nullptr, 10);
  } else {
    auto now = std::uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    seed = (now ^ std::uint64_t(::getpid())) % 1000000007;
  }
  std::printf("seed %llu (replay with %s=%llu)\n", static_cast<unsigned long long>(seed), variable,
              static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  return seed;
}

}  // namespace pvtest
