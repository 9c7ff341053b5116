/*
 * Keeps one registry string value in memory, found by a key path and a value name split from one
 * full path. Read and StoreValue each open the key through the platform registry calls, do one
 * read or write and close it again, so openedKey is set only during such a call. Get serves the
 * cached value once a read or write has succeeded, and the destructor writes the value back.
 */
#include "tables_util/registry_value.h"

namespace pv {
namespace {

// Drops every backslash at the front, so "\\Key\Name" is treated as "Key\Name".
void stripLeadingBackslashes(std::string& text) {
  std::size_t count = 0;
  while (count < text.size() && text[count] == '\\')
    ++count;
  text.erase(0, count);
}

// Drops every backslash at the end, so a doubled separator such as "Key\\Name" still gives the key
// path "Key".
void stripTrailingBackslashes(std::string& text) {
  while (!text.empty() && text.back() == '\\')
    text.pop_back();
}

}  // namespace

// The constructor reads the value at once, so that Get can serve it from the cache afterwards.
RegistryValue::RegistryValue(const std::string& fullPath, const std::string& defaultText,
                             int reread, platform::RegistryRoot root)
    : rootKey(root), defaultValue(defaultText), alwaysReread(reread) {
  // Example: "\Key\Sub\Name" loses its leading backslash, the last backslash stands at index 7,
  // and this gives keyPath "Key\Sub" and valueName "Name".
  std::string path = fullPath;
  stripLeadingBackslashes(path);
  std::size_t last = path.rfind('\\');
  if (last == std::string::npos) {
    valueName = path;  // a bare name is a value directly under the root
  } else {
    keyPath = path.substr(0, last);
    stripTrailingBackslashes(keyPath);
    valueName = path.substr(last + 1);
    stripLeadingBackslashes(valueName);
  }
  (void)Read();
}

RegistryValue::~RegistryValue() {
  StoreValue();
}

std::string RegistryValue::Read() {
  // A key that cannot be opened gives the default and leaves both value and isValid as they were.
  if (platform::registryOpenKey(rootKey, keyPath.c_str(), openedKey) != 0)
    return defaultValue;
  std::string data;
  bool read = platform::registryReadValue(openedKey, valueName.c_str(), data) == 0;
  platform::registryCloseKey(openedKey);
  openedKey = nullptr;
  if (!read)
    return defaultValue;
  // The data is a string up to its first NUL; data without one ends where the
  // stored bytes end, never beyond.
  value = data.substr(0, data.find('\0'));
  isValid = true;
  return value;
}

std::string RegistryValue::Get() {
  if (!isValid || alwaysReread != 0)
    return Read();
  return value;
}

void RegistryValue::StoreValue() {
  // When the key can be neither opened nor created, nothing is written and isValid stays as it
  // was.
  if (platform::registryCreateKey(rootKey, keyPath.c_str(), openedKey) != 0)
    return;
  // A successful write also marks the cache valid, so a later Get returns value without reading it
  // again.
  if (platform::registryWriteString(openedKey, valueName.c_str(), value.c_str()) == 0)
    isValid = true;
  platform::registryCloseKey(openedKey);
  openedKey = nullptr;
}

}  // namespace pv
