#pragma once
// The names of the temporary files a whole rewrite writes before the new file
// takes the old one's place: "<file name>.tmp.<process>.<n>" beside the file,
// with the writing process's id and a counter in decimal. The same on every
// system, so that a leftover of the driver's own can be told exactly from any
// other file.
#include <optional>
#include <string>

namespace pv::platform {

std::string temporaryFileName(const std::string& fileName, unsigned long process, unsigned number);

// The process that wrote `candidate`, when it is exactly a temporary file name
// of `fileName`'s rewrites: the file name (as the file system compares names),
// ".tmp.", the process and the counter, both decimal numbers without a sign or
// a leading zero. Nothing for any other name.
std::optional<unsigned long> temporaryFileProcess(const std::string& candidate,
                                                  const std::string& fileName);

}  // namespace pv::platform
