#pragma once
// The three folder settings of PvHalcyn, read from the registry at load, read
// again at use while unread, and written back at unload.
#include <string>

#include "tables_util/registry_value.h"

namespace pv {

class FolderSettings {
 public:
  FolderSettings();
  // Writes the settings back. A value that was never read is read once more
  // first, so that a value created while the driver ran is kept, not
  // overwritten with the empty text.
  ~FolderSettings();
  FolderSettings(const FolderSettings&) = delete;
  FolderSettings& operator=(const FolderSettings&) = delete;

  // The library folder: conversion tables and device files.
  std::string libraryDir() { return library_.Get(); }
  // The console software's work folder: its patch tables.
  std::string workDir() { return work_.Get(); }
  // The host's folder: the branding bitmaps.
  std::string locationDir() { return location_.Get(); }

 private:
  // Read in this order at load; written back in the reverse order at unload.
  RegistryValue library_;
  RegistryValue work_;
  RegistryValue location_;
};

}  // namespace pv
