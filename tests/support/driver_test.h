#pragma once
// The one fixture of the tests that load a driver: a fresh library per test,
// loaded as the host loads it and unloaded (and checked gone) after it. The
// tests call the entry points by name, as members of the fixture. Consoles
// play on loopback; a marker console's datagrams show that everything sent
// before them was handled.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pvdriver/host_api.h"
#include "support/driver_library.h"
#include "support/loopback.h"

namespace pvtest {

inline constexpr unsigned kMarkerHost = 250;

class DriverTest : public ::testing::Test, protected pvdriver::EntryPoints {
 protected:
  explicit DriverTest(const char* path = PV_HALCYN_LIB) : path_(path) {}

  // A fixture that prepares files or settings the library reads at load
  // does so before it calls this SetUp.
  void SetUp() override {
    driver = std::make_unique<DriverLibrary>(path_);
    ASSERT_TRUE(driver->loaded());
    if (path_ == PV_HALCYN_LIB) {
      ASSERT_EQ(driver->missingHalcynEntryPoints(), "");
    }
    static_cast<pvdriver::EntryPoints&>(*this) = *driver;
  }
  void TearDown() override {
    if (driver) {
      EXPECT_TRUE(driver->unload()) << "library still mapped after unload";
    }
  }

  DriverLibrary& d() { return *driver; }

  // Connect's whole result, upper bits included.
  int connect(const Console& console, int* prior = nullptr) {
    DeviceDescriptor descriptor = console.descriptor();
    return d().Connect(&descriptor, prior);
  }

  // The handle of a console that must bind.
  int bind(const Console& console) {
    int handle = pvHandleIndex(connect(console));
    EXPECT_NE(handle, PV_NO_HANDLE);
    return handle;
  }

  // Binds the marker console (once) and returns its handle.
  int markerHandle() {
    if (!marker_) {
      marker_ = std::make_unique<Console>(kMarkerHost);
      markerHandle_ = connect(*marker_);
    }
    return markerHandle_;
  }

  // Returns once every datagram sent to `port` before this call was handled.
  void flush(int port) {
    int handle = markerHandle();
    ++markerLevel_;
    if (markerLevel_ == 0)
      ++markerLevel_;
    marker_->send(port, Bytes{markerLevel_});
    std::uint8_t expected = markerLevel_;
    ASSERT_TRUE(eventually([&] { return d().GetChannel(handle, port, 0) == expected; }))
        << "marker datagram on port " << port << " never arrived";
  }

  std::unique_ptr<DriverLibrary> driver;
  std::unique_ptr<Console> marker_;
  int markerHandle_ = PV_NO_HANDLE;
  std::uint8_t markerLevel_ = 0;

 private:
  std::string path_;
};

}  // namespace pvtest
