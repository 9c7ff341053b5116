// The registry on Windows: the A functions under HKEY_LOCAL_MACHINE. A 32-bit
// driver on 64-bit Windows sees the 32-bit view of the SOFTWARE key, like
// every other 32-bit program (the console software included).
#include <windows.h>

#include <cstring>
#include <new>

#include "platform/registry.h"

namespace pv::platform {

struct RegistryKey {
  HKEY handle;
};

namespace {

HKEY rootHandle(RegistryRoot) {
  return HKEY_LOCAL_MACHINE;
}

int wrap(HKEY handle, RegistryKey*& key) {
  key = new (std::nothrow) RegistryKey{handle};
  if (key)
    return 0;
  ::RegCloseKey(handle);
  return ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace

int registryOpenKey(RegistryRoot root, const char* keyPath, RegistryKey*& key) {
  key = nullptr;
  if (!keyPath)
    return ERROR_INVALID_PARAMETER;
  HKEY handle = nullptr;
  if (LONG status = ::RegOpenKeyExA(rootHandle(root), keyPath, 0, KEY_READ, &handle))
    return static_cast<int>(status);
  return wrap(handle, key);
}

int registryCreateKey(RegistryRoot root, const char* keyPath, RegistryKey*& key) {
  key = nullptr;
  if (!keyPath)
    return ERROR_INVALID_PARAMETER;
  HKEY handle = nullptr;
  if (LONG status =
          ::RegCreateKeyExA(rootHandle(root), keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &handle, nullptr))
    return static_cast<int>(status);
  return wrap(handle, key);
}

int registryReadValue(RegistryKey* key, const char* valueName, std::string& data) {
  if (!key)
    return ERROR_INVALID_PARAMETER;
  // The value may grow between asking for its size and reading it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    LONG status = ::RegQueryValueExA(key->handle, valueName, nullptr, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS)
      return static_cast<int>(status);
    std::string bytes(size, '\0');
    status = ::RegQueryValueExA(key->handle, valueName, nullptr, nullptr,
                                reinterpret_cast<BYTE*>(bytes.data()), &size);
    if (status == ERROR_MORE_DATA)
      continue;
    if (status != ERROR_SUCCESS)
      return static_cast<int>(status);
    bytes.resize(size);
    data = std::move(bytes);
    return 0;
  }
  return ERROR_MORE_DATA;
}

int registryWriteString(RegistryKey* key, const char* valueName, const char* text) {
  if (!key || !text)
    return ERROR_INVALID_PARAMETER;
  DWORD size = static_cast<DWORD>(std::strlen(text) + 1);  // with its NUL, as REG_SZ wants
  return static_cast<int>(::RegSetValueExA(key->handle, valueName, 0, REG_SZ,
                                           reinterpret_cast<const BYTE*>(text), size));
}

void registryCloseKey(RegistryKey* key) {
  if (!key)
    return;
  ::RegCloseKey(key->handle);
  delete key;
}

}  // namespace pv::platform
