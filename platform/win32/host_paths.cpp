// On Windows the driver's path texts are already native paths.
#include "platform/host_paths.h"

#include <windows.h>

#include <cstdlib>

namespace pv::platform {

// Nothing of the Windows layer keeps files of its own; this folder exists for
// tools that ask for one: %LOCALAPPDATA%\PvHalcyn, or one in the temporary
// folder when that variable is missing.
std::string rootFolder() {
  std::string root;
  const char* local = std::getenv("LOCALAPPDATA");
  if (local && *local) {
    root = local;
  } else {
    char temp[MAX_PATH + 1] = {};
    DWORD n = ::GetTempPathA(sizeof temp, temp);
    root = (n > 0 && n < sizeof temp) ? std::string(temp, n) : std::string(".");
  }
  while (root.size() > 1 && (root.back() == '\\' || root.back() == '/'))
    root.pop_back();
  root += "\\PvHalcyn";
  ::CreateDirectoryA(root.c_str(), nullptr);
  return root;
}

std::string pathInRoot(const char* name) {
  return rootFolder() + "\\" + name;
}

std::string nativePath(const std::string& windowsPath) {
  return windowsPath;
}

}  // namespace pv::platform
