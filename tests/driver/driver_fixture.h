#pragma once
// A freshly loaded driver per test, with consoles on loopback and a marker
// console whose datagrams show that everything sent before them was handled.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/driver_library.h"
#include "support/loopback.h"

namespace pvtest {

inline constexpr unsigned kMarkerHost = 250;

class DriverTest : public ::testing::Test {
 protected:
  explicit DriverTest(const char* path) : path_(path) {}

  void SetUp() override {
    driver_ = std::make_unique<DriverLibrary>(path_);
    ASSERT_TRUE(driver_->loaded());
  }
  void TearDown() override {
    if (driver_) {
      EXPECT_TRUE(driver_->unload()) << "library still mapped after unload";
    }
  }

  DriverLibrary& d() { return *driver_; }

  int connect(const Console& console, int* prior = nullptr) {
    DeviceDescriptor descriptor = console.descriptor();
    return d().Connect(&descriptor, prior);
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

  std::unique_ptr<DriverLibrary> driver_;
  std::unique_ptr<Console> marker_;
  int markerHandle_ = 0xFFFF;
  std::uint8_t markerLevel_ = 0;

 private:
  std::string path_;
};

}  // namespace pvtest
