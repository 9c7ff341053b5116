// The rule every entry point keeps: while the library is unusable the work
// does not run, and the host gets the same failure value then as when the
// work throws; nothing thrown leaves the entry point.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "driver_core/entry_guard.h"
#include "pvdriver/host_api.h"

namespace {
bool usable = true;
}  // namespace

namespace pv {
bool driverUsable() {
  return usable;
}
}  // namespace pv

namespace {

using pv::entryPoint;

TEST(EntryPoint, FailsAlikeWhenUnusableAndWhenTheWorkThrows) {
  for (bool isUsable : {true, false}) {
    SCOPED_TRACE(isUsable ? "usable" : "unusable");
    usable = isUsable;
    int runs = 0, stores = 0;
    auto failed = [&] {  // a failure that also stores something, as GetPortBuffer's
      ++stores;
      return PV_NO_HANDLE;
    };
    EXPECT_EQ(entryPoint(-1, [&] { return ++runs, 7; }), isUsable ? 7 : -1);
    EXPECT_EQ(entryPoint(-1, [&]() -> int { ++runs, throw std::bad_alloc(); }), -1);
    EXPECT_EQ(entryPoint(failed, [&] { return ++runs, 3; }), isUsable ? 3 : PV_NO_HANDLE);
    EXPECT_EQ(entryPoint(failed, [&]() -> int { ++runs, throw 1; }), PV_NO_HANDLE);
    EXPECT_EQ(entryPoint(0, [&]() -> unsigned char { ++runs, throw std::runtime_error("x"); }), 0);
    entryPoint([&] { ++runs; });
    entryPoint([&] { ++runs, throw std::bad_alloc(); });
    EXPECT_EQ(runs, isUsable ? 7 : 0);
    EXPECT_EQ(stores, isUsable ? 1 : 2);
  }
  usable = true;
}

TEST(HandleIndex, OnlyTheLowSixteenBitsNameTheConsole) {
  EXPECT_EQ(pvHandleIndex(0), 0);
  EXPECT_EQ(pvHandleIndex(0x7FFF0013), 0x13);
  EXPECT_EQ(pvHandleIndex(-1), PV_NO_HANDLE);
  EXPECT_EQ(pvHandleIndex(int(0x80010002u)), 2);
}

}  // namespace
