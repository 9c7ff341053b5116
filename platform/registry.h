#pragma once
// String values in the system registry, under the local-machine root only.
// On POSIX the registry is a text file under the root folder in the format of
// a registry export (see docs/posix-platform.md). Every function here is
// silent: failures come back as a null key or false, never as an exception.
#include <string>

namespace pv::platform {

enum class RegistryRoot { LocalMachine };

// An open key. Obtained from registryOpenKey or registryCreateKey, given back
// with registryCloseKey.
struct RegistryKey;

// Opens an existing key for reading. Null when the key does not exist.
RegistryKey* registryOpenKey(RegistryRoot root, const char* keyPath);

// Opens a key for writing, creating it (and its parents) when missing. Null
// when the key cannot be created.
RegistryKey* registryCreateKey(RegistryRoot root, const char* keyPath);

// Reads the data of a value as raw bytes, without testing its type (a
// terminating NUL, if stored, is part of the data; the POSIX store holds
// string values only). False when the value is missing or cannot be read;
// `data` is then unchanged.
bool registryReadValue(RegistryKey* key, const char* valueName, std::string& data);

// Writes `text` as a string value (REG_SZ). False when it was not written; the
// stored values are then unchanged.
bool registryWriteString(RegistryKey* key, const char* valueName, const char* text);

// Closes a key; null is allowed.
void registryCloseKey(RegistryKey* key);

}  // namespace pv::platform
