#include "platform/host_paths.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/text_case.h"

namespace pv::platform {
namespace {

void makeFolder(const std::string& path) {
  ::mkdir(path.c_str(), 0777);
}

// The root folder last made sure of. Every file operation asks for the root,
// so it is created once per root rather than tried again each time. Plain
// storage without a destructor: the library's exit hook still writes files
// after static destructors may have run.
std::mutex createdMutex;
char created[4096];

void makeRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(createdMutex);
  if (root == created)
    return;
  makeFolder(root);
  makeFolder(root + "/drive_c");
  if (root.size() < sizeof created)
    std::memcpy(created, root.c_str(), root.size() + 1);
}

bool isDrivePrefix(const std::string& path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

}  // namespace

std::string rootFolder() {
  const char* configured = std::getenv("PVHALCYN_ROOT");
  std::string root;
  if (configured && *configured) {
    root = configured;
  } else {
    const char* home = std::getenv("HOME");
    root = std::string(home && *home ? home : "/tmp") + "/.pvhalcyn";
  }
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  makeRoot(root);
  return root;
}

std::string nativePath(const std::string& windowsPath) {
  std::string path;
  std::string rest = windowsPath;
  if (isDrivePrefix(windowsPath)) {
    char drive = lowerAscii(windowsPath[0]);
    path = rootFolder() + "/drive_" + drive;
    rest = windowsPath.substr(2);
    if (!rest.empty() && rest[0] != '\\' && rest[0] != '/')
      path += '/';
  }
  for (char c : rest)
    path += (c == '\\') ? '/' : c;
  return path;
}

}  // namespace pv::platform
