#pragma once
// Loads a driver library the way the host does: by path, finding each entry
// point by name. Unloading checks that the library really left the process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "pvdriver/host_api_loader.hpp"

namespace pvtest {

// The entry points are members named like them (StartDetect, SendPatch, ...);
// every driver must have the common ones.
class DriverLibrary : public pvdriver::EntryPoints {
 public:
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

  // The names of PvHalcyn's entry points this library lacks, separated by
  // spaces: empty for PvHalcyn, all of them for pvdorvatine.
  std::string missingHalcynEntryPoints() const {
    std::string names;
    for (const char* name : missing_.halcyn)
      names += (names.empty() ? "" : " ") + std::string(name);
    return names;
  }

 private:
  void load() {
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    missing_ = pvdriver::bindEntryPoints(*this, [this](const char* name) { return symbol(name); });
    for (const char* name : missing_.common)
      ADD_FAILURE() << "no entry point " << name;
  }

  pvdriver::MissingEntryPoints missing_;
  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace pvtest
