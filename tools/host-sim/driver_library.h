#pragma once
// A driver library loaded by path, as the host loads it: dlopen and the entry
// points looked up by their plain names. Unloaded with dlclose on destruction.
#include <memory>
#include <string>

#include "driver_core/exports.h"
#include "halcyn/autofocus_exports.h"
#include "halcyn/autopatch_exports.h"
#include "halcyn/branding_exports.h"

namespace pv::hostsim {

class DriverLibrary {
 public:
  // Nothing when the library cannot be loaded or lacks an entry point; `error`
  // then says why.
  static std::unique_ptr<DriverLibrary> load(const std::string& path, std::string& error);
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  decltype(&::StartDetect) startDetect = nullptr;
  decltype(&::ContinueDetect) continueDetect = nullptr;
  decltype(&::Connect) connect = nullptr;
  decltype(&::Disconnect) disconnect = nullptr;
  decltype(&::GetNumPorts) getNumPorts = nullptr;
  decltype(&::GetNumChannels) getNumChannels = nullptr;
  decltype(&::GetPortBuffer) getPortBuffer = nullptr;
  decltype(&::GetChannel) getChannel = nullptr;
  decltype(&::GetChannels) getChannels = nullptr;
  decltype(&::GetVersionInfo) getVersionInfo = nullptr;
  decltype(&::GetDriverCaps) getDriverCaps = nullptr;
  decltype(&::GetDevCaps) getDevCaps = nullptr;
  decltype(&::SendMIDI) sendMidi = nullptr;

  // The auto-focus entry points: only PvHalcyn has them, so they are null in a
  // library without them.
  decltype(&::StartBlindAF) startBlindAF = nullptr;
  decltype(&::SetBlindAFChannelData) setBlindAFChannelData = nullptr;
  decltype(&::FinishBlindAF) finishBlindAF = nullptr;
  decltype(&::SendBlindAFSelection) sendBlindAFSelection = nullptr;

  // The patch entry points, likewise only in PvHalcyn.
  decltype(&::StartPatch) startPatch = nullptr;
  decltype(&::SendPatch) sendPatch = nullptr;
  decltype(&::FinishPatch) finishPatch = nullptr;

  // The branding entry points: only PvHalcyn has them.
  decltype(&::GetBrandingString) getBrandingString = nullptr;
  decltype(&::GetBrandingBitmap) getBrandingBitmap = nullptr;

 private:
  DriverLibrary() = default;
  void* handle_ = nullptr;
};

}  // namespace pv::hostsim
