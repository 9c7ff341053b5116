#pragma once
// Reads a standard zip archive held in memory: the central directory, and
// each entry's data, stored or deflated, checked against its CRC-32 and its
// recorded size. Anything else (encryption, other methods, multi-disk or
// zip64 archives, damaged records or data) is refused as a whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace grzip {

struct ZipEntry {
  std::string name;  // as stored in the archive ("dir/file.csv", "dir/")
  bool isFolder = false;
  bool isLink = false;  // a symbolic link recorded by a Unix zip tool
  std::string data;     // the unpacked bytes (empty for a folder)
};

// Fills `entries` in central-directory order; false (entries then hold anything)
// when the archive is damaged or uses anything this reader does not know, or
// names more entries or unpacks to more bytes than platform/options.h allows
// a device file (checked against the sizes the archive declares, before
// anything is inflated).
bool readZipArchive(const std::uint8_t* data, std::size_t size, std::vector<ZipEntry>& entries);

// The entry name split into its steps ("/" or "\" separate them), or false
// when the name could leave the folder it is unpacked into: an absolute
// path, a drive letter or any colon, an empty, "." or ".." step, a step that
// Windows would shorten (ending in a dot or a space), a control character, or
// a step that names a Windows device ("com3.csv", "NUL.dhf"), which would open
// the device instead of a file there. A trailing separator (a folder entry) is
// allowed.
bool safeEntrySteps(const std::string& name, std::vector<std::string>& steps);

// Windows wildcard match of a file name ("*", "?", case-insensitive; "*.*"
// also matches names without a dot).
bool maskMatches(const std::string& mask, const std::string& name);

}  // namespace grzip
