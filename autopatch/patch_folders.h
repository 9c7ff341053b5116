#pragma once
// The two folder settings the patch download reads, afresh at every use (a
// setting that could not be read at load is read again): the library folder,
// with the conversion tables and the device files, and the console
// software's work folder, with its patch tables.
#include <functional>
#include <string>

namespace pv {

struct PatchFolders {
  std::function<std::string()> libraryDir;
  std::function<std::string()> workDir;
};

}  // namespace pv
