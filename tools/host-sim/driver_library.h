#pragma once
// A driver library loaded by path, as the host loads it, and the entry points
// looked up by their plain names. Unloaded on destruction.
#include <memory>
#include <string>

#include "platform/shared_library.h"
#include "pvdriver/host_api_loader.hpp"

namespace pv::hostsim {

// The entry points are members named like them. The common ones are always
// there; PvHalcyn's (auto-focus, patch, branding) are null in a library
// without them, and the commands that need them say so.
class DriverLibrary : public pvdriver::EntryPoints {
 public:
  // Nothing when the library cannot be loaded or lacks a common entry point;
  // `error` then says why.
  static std::unique_ptr<DriverLibrary> load(const std::string& path, std::string& error);
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

 private:
  DriverLibrary() = default;
  platform::SharedLibrary* handle_ = nullptr;
};

}  // namespace pv::hostsim
