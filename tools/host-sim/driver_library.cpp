#include "tools/host-sim/driver_library.h"

#include <dlfcn.h>

namespace pv::hostsim {
namespace {

template <typename Function>
bool lookUp(void* handle, const char* name, Function& out, std::string& error) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    error = std::string("entry point ") + name + " not found";
    return false;
  }
  out = reinterpret_cast<Function>(symbol);
  return true;
}

template <typename Function>
void lookUpOptional(void* handle, const char* name, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(handle, name));
}

}  // namespace

std::unique_ptr<DriverLibrary> DriverLibrary::load(const std::string& path, std::string& error) {
  // A path without a slash would make dlopen search the library path instead.
  std::string where = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = ::dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    error = why ? why : "cannot load " + path;
    return nullptr;
  }
  std::unique_ptr<DriverLibrary> library(new DriverLibrary);
  library->handle_ = handle;
  bool found = lookUp(handle, "StartDetect", library->startDetect, error) &&
               lookUp(handle, "ContinueDetect", library->continueDetect, error) &&
               lookUp(handle, "Connect", library->connect, error) &&
               lookUp(handle, "Disconnect", library->disconnect, error) &&
               lookUp(handle, "GetNumPorts", library->getNumPorts, error) &&
               lookUp(handle, "GetNumChannels", library->getNumChannels, error) &&
               lookUp(handle, "GetPortBuffer", library->getPortBuffer, error) &&
               lookUp(handle, "GetChannel", library->getChannel, error) &&
               lookUp(handle, "GetChannels", library->getChannels, error) &&
               lookUp(handle, "GetVersionInfo", library->getVersionInfo, error) &&
               lookUp(handle, "GetDriverCaps", library->getDriverCaps, error) &&
               lookUp(handle, "GetDevCaps", library->getDevCaps, error) &&
               lookUp(handle, "SendMIDI", library->sendMidi, error);
  if (!found)
    return nullptr;
  lookUpOptional(handle, "StartBlindAF", library->startBlindAF);
  lookUpOptional(handle, "SetBlindAFChannelData", library->setBlindAFChannelData);
  lookUpOptional(handle, "FinishBlindAF", library->finishBlindAF);
  lookUpOptional(handle, "SendBlindAFSelection", library->sendBlindAFSelection);
  lookUpOptional(handle, "StartPatch", library->startPatch);
  lookUpOptional(handle, "SendPatch", library->sendPatch);
  lookUpOptional(handle, "FinishPatch", library->finishPatch);
  lookUpOptional(handle, "GetBrandingString", library->getBrandingString);
  lookUpOptional(handle, "GetBrandingBitmap", library->getBrandingBitmap);
  return library;
}

DriverLibrary::~DriverLibrary() {
  if (handle_)
    ::dlclose(handle_);
}

}  // namespace pv::hostsim
