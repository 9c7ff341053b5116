#pragma once
// PvHalcyn loaded as the host loads it (by path, entry points by name), under
// a temporary root folder of the POSIX platform layer that is removed again
// at the end. For the benchmarks that time the host's calls.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pvdriver/host_api.h"
#include "pvdriver/host_api_loader.hpp"

namespace pvbench {

namespace fs = std::filesystem;

inline void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct HalcynUnderRoot : pvdriver::EntryPoints {
  void* handle = nullptr;
  fs::path root;

  // `registry` is written as the registry file before the library loads.
  explicit HalcynUnderRoot(const std::string& registry) {
    char pattern[] = "/tmp/pvbench-XXXXXX";
    if (!::mkdtemp(pattern))
      std::abort();
    root = pattern;
    ::setenv("PVHALCYN_ROOT", root.c_str(), 1);
    writeText(root / "registry.reg", registry);
  }
  // Loads the library; called once the root holds what the load reads.
  void load() {
    handle = dlopen(PV_HALCYN_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::abort();
    }
    pvdriver::MissingEntryPoints missing =
        pvdriver::bindEntryPoints(*this, [this](const char* name) { return dlsym(handle, name); });
    if (!missing.common.empty() || !missing.halcyn.empty())
      std::abort();
  }
  ~HalcynUnderRoot() {
    if (handle)
      dlclose(handle);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  HalcynUnderRoot(const HalcynUnderRoot&) = delete;
  HalcynUnderRoot& operator=(const HalcynUnderRoot&) = delete;
};

}  // namespace pvbench
