// Reads arbitrary bytes as a device file: the zip reader must refuse or read
// them without crashing, and every name it reads is checked for escaping
// steps and Windows device names the way an unpack does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grzip/zip_reader.h"
#include "platform/device_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<grzip::ZipEntry> entries;
  if (!grzip::readZipArchive(data, size, entries))
    return 0;
  std::vector<std::string> steps;
  for (const grzip::ZipEntry& entry : entries) {
    if (!grzip::safeEntrySteps(entry.name, steps))
      continue;
    for (const std::string& step : steps) {
      if (step == ".." || step == "." || step.empty() || step.find(':') != std::string::npos ||
          pv::platform::isReservedDeviceName(step))
        __builtin_trap();  // a step that leaves the folder or opens a device passed the check
    }
    grzip::maskMatches("*.csv", steps.back());
  }
  return 0;
}
