#pragma once
// String values in the system registry, under the local-machine root only.
// On POSIX the registry is a text file under the root folder in the format of
// a registry export (see docs/posix-platform.md). Every function here is
// silent: it returns 0 or the system's error code (errno on POSIX, the
// registry functions' code on Windows), never an exception, and gives its
// results through out-parameters. A missing key or value is ENOENT /
// ERROR_FILE_NOT_FOUND; a name or text the POSIX store cannot hold, or a file
// there that is no registry file, is EINVAL.
#include <string>

namespace pv::platform {

enum class RegistryRoot { LocalMachine };

// An open key. Obtained from registryOpenKey or registryCreateKey, given back
// with registryCloseKey.
struct RegistryKey;

// Opens an existing key for reading; `key` is null on failure.
int registryOpenKey(RegistryRoot root, const char* keyPath, RegistryKey*& key);

// Opens a key for writing, creating it (and its parents) when missing; `key`
// is null on failure.
int registryCreateKey(RegistryRoot root, const char* keyPath, RegistryKey*& key);

// Reads the data of a value as raw bytes, without testing its type (a
// terminating NUL, if stored, is part of the data; the POSIX store holds
// string values only). On failure `data` is unchanged.
int registryReadValue(RegistryKey* key, const char* valueName, std::string& data);

// Writes `text` as a string value (REG_SZ). On failure the stored values are
// unchanged.
int registryWriteString(RegistryKey* key, const char* valueName, const char* text);

// Closes a key; null is allowed.
void registryCloseKey(RegistryKey* key);

}  // namespace pv::platform
