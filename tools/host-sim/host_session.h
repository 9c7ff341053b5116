#pragma once
// The host's side of the calling order: detection, then Connect with one of
// the detected records, then Disconnect.
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_types.h"
#include "pvdriver/host_api.h"
#include "tools/host-sim/driver_library.h"

namespace pv::hostsim {

// StartDetect, then ContinueDetect every 50 ms until it returns 1. The
// progress passed grows with the elapsed time and passes 10 (the driver's
// "long enough") once `detectMs` milliseconds have gone by. The records come
// sorted by address, lowest first, whatever order the consoles were heard in.
std::vector<PvDeviceDescriptor> detectConsoles(DriverLibrary& driver, int detectMs);

// The record with `address`, or the first (the lowest address); nothing when
// there is none.
std::optional<PvDeviceDescriptor> chooseConsole(const std::vector<PvDeviceDescriptor>& detected,
                                                std::optional<platform::Ipv4> address);

std::string recordAddressText(const PvDeviceDescriptor& record);

// A record such as a detection makes, for a console the host knows by its
// address ("a record the host kept from an earlier detection").
PvDeviceDescriptor recordFor(platform::Ipv4 address);

// One successful Connect, matched by Disconnect when it goes.
class ConsoleBinding {
 public:
  ConsoleBinding(DriverLibrary& driver, int handle) : driver_(driver), handle_(handle) {}
  ~ConsoleBinding() { driver_.Disconnect(handle_); }
  ConsoleBinding(const ConsoleBinding&) = delete;
  ConsoleBinding& operator=(const ConsoleBinding&) = delete;
  int handle() const { return handle_; }

 private:
  DriverLibrary& driver_;
  int handle_;
};

inline constexpr int kNoHandle = PV_NO_HANDLE;

}  // namespace pv::hostsim
