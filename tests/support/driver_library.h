#pragma once
// Loads a driver library the way the host does: by path, finding each entry
// point by name. Unloading checks that the library really left the process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "driver_core/device_list.h"

namespace pvtest {

class DriverLibrary {
 public:
  using ConfigCallback = int (*)(int, void*);

  explicit DriverLibrary(std::string path) : path_(std::move(path)) { load(); }
  ~DriverLibrary() {
    if (handle_)
      dlclose(handle_);
  }
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }

  // Unloads the library; true when it is no longer mapped afterwards.
  bool unload() {
    if (!handle_)
      return true;
    dlclose(handle_);
    handle_ = nullptr;
    void* still = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still)
      dlclose(still);
    return still == nullptr;
  }

  void* symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

  int (*StartDetect)() = nullptr;
  int (*ContinueDetect)(int, pv::DeviceList*, unsigned) = nullptr;
  int (*Connect)(const pv::DeviceDescriptor*, int*) = nullptr;
  void (*Disconnect)(int) = nullptr;
  int (*GetNumPorts)() = nullptr;
  int (*GetNumChannels)(int, int) = nullptr;
  int (*GetPortBuffer)(int, int, unsigned char**) = nullptr;
  unsigned char (*GetChannel)(int, int, int) = nullptr;
  int (*GetChannels)(int, int, int, unsigned char*, int) = nullptr;
  int (*GetNumSpots)() = nullptr;
  int (*GetPortCaps)() = nullptr;
  int (*GetSpot)() = nullptr;
  int (*GetSpotBuffer)() = nullptr;
  void (*GetVersionInfo)(int*, int*) = nullptr;
  int (*GetDriverCaps)() = nullptr;
  int (*GetDevCaps)() = nullptr;
  int (*SetConfigCallback)(int, ConfigCallback) = nullptr;
  int (*SendMIDI)(int, int, int, const unsigned char*) = nullptr;

 private:
  template <typename F>
  void bind(F& function, const char* name) {
    function = reinterpret_cast<F>(symbol(name));
    EXPECT_NE(function, nullptr) << name;
  }

  void load() {
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    bind(StartDetect, "StartDetect");
    bind(ContinueDetect, "ContinueDetect");
    bind(Connect, "Connect");
    bind(Disconnect, "Disconnect");
    bind(GetNumPorts, "GetNumPorts");
    bind(GetNumChannels, "GetNumChannels");
    bind(GetPortBuffer, "GetPortBuffer");
    bind(GetChannel, "GetChannel");
    bind(GetChannels, "GetChannels");
    bind(GetNumSpots, "GetNumSpots");
    bind(GetPortCaps, "GetPortCaps");
    bind(GetSpot, "GetSpot");
    bind(GetSpotBuffer, "GetSpotBuffer");
    bind(GetVersionInfo, "GetVersionInfo");
    bind(GetDriverCaps, "GetDriverCaps");
    bind(GetDevCaps, "GetDevCaps");
    bind(SetConfigCallback, "SetConfigCallback");
    bind(SendMIDI, "SendMIDI");
  }

  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace pvtest
