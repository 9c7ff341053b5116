#pragma once
// A fresh root folder for the POSIX platform layer (PVHALCYN_ROOT) per test,
// removed afterwards, and small file helpers for checking what was written.
// Only a folder this helper created itself is ever removed: when none can be
// created, the test fails instead of working (and deleting) elsewhere.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace pvtest {

class TempRoot {
 public:
  TempRoot() {
    char pattern[] = "/tmp/pvtest-XXXXXX";
    if (!mkdtemp(pattern)) {
      ADD_FAILURE() << "cannot create a temporary root folder under /tmp";
      throw std::runtime_error("no temporary root folder");
    }
    path_ = pattern;
    setenv("PVHALCYN_ROOT", path_.c_str(), 1);
  }
  ~TempRoot() {
    unsetenv("PVHALCYN_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);  // the folder mkdtemp made
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace pvtest
