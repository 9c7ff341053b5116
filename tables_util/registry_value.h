#pragma once
// One string value in the registry, held for the life of the object: read
// once when constructed, read again on demand while unread, and written back
// when destroyed. Failures are silent: a failed read gives the default value,
// a failed write changes nothing.
#include <string>

#include "platform/registry.h"

namespace pv {

class RegistryValue {
 public:
  // fullPath is the key path followed by the value name, e.g.
  // "SOFTWARE\Ostrevan\Signalhub\Location"; defaultText is what a failed read
  // gives, reread sets alwaysReread, root the registry root.
  RegistryValue(const std::string& fullPath, const std::string& defaultText, int reread,
                platform::RegistryRoot root);
  ~RegistryValue();
  RegistryValue(const RegistryValue&) = delete;
  RegistryValue& operator=(const RegistryValue&) = delete;

  // Reads the registry: the value on success, otherwise defaultValue.
  std::string Read();
  // The cached value once a read succeeded (unless alwaysReread), otherwise
  // a fresh Read.
  std::string Get();
  // Writes value as a string value, creating the key when missing.
  void StoreValue();

  platform::RegistryRoot rootKey;
  platform::RegistryKey* openedKey = nullptr;  // only while a read or write runs
  std::string valueName;
  std::string keyPath;
  std::string value;
  std::string defaultValue;
  bool isValid = false;
  int alwaysReread = 0;
};

}  // namespace pv
