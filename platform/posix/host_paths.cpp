#include "platform/host_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/text_case.h"

namespace pv::platform {
namespace {

// Closed to others whatever the umask: a root folder everyone may write would
// let anyone plant links inside it.
void makeFolder(const std::string& path) {
  ::mkdir(path.c_str(), 0755);
}

// A folder of the user the process runs as (effective user), reached either
// directly or through a link that user made. Anyone may create a folder in
// /tmp, or a link in its place, before we do: its owner could then lead every
// file the driver writes wherever they like.
bool ownFolder(const std::string& path) {
  struct stat status {};
  uid_t user = ::geteuid();
  if (::lstat(path.c_str(), &status) != 0 || status.st_uid != user)
    return false;
  if (S_ISLNK(status.st_mode) && (::stat(path.c_str(), &status) != 0 || status.st_uid != user))
    return false;
  return S_ISDIR(status.st_mode);
}

// The root folder last made sure of. Every file operation asks for the root,
// so it is created and checked once per root rather than each time. Plain
// storage without a destructor: the library's exit hook still writes files
// after static destructors may have run.
std::mutex createdMutex;
char created[4096];

// False for a root folder that is not the user's own.
bool makeRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(createdMutex);
  if (root == created)
    return true;
  makeFolder(root);
  if (!ownFolder(root))
    return false;
  makeFolder(root + "/drive_c");
  if (root.size() < sizeof created)
    std::memcpy(created, root.c_str(), root.size() + 1);
  return true;
}

bool isDrivePrefix(const std::string& path) {
  char letter = path.empty() ? '\0' : lowerAscii(path[0]);
  return path.size() >= 2 && letter >= 'a' && letter <= 'z' && path[1] == ':';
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
  return makeRoot(root) ? root : std::string();
}

std::string pathInRoot(const char* name) {
  std::string root = rootFolder();
  return root.empty() ? root : root + "/" + name;
}

// Every file operation translates its path, so this is kept to one copy of
// the text and one pass over it.
std::string nativePath(const std::string& windowsPath) {
  std::string path;
  std::size_t restAt = 0;
  if (isDrivePrefix(windowsPath)) {
    path = rootFolder();
    if (path.empty())
      return path;  // no root folder, so no drive: nothing can be opened
    path += "/drive_";
    path += lowerAscii(windowsPath[0]);
    restAt = 2;
    if (windowsPath.size() > restAt && windowsPath[restAt] != '\\' && windowsPath[restAt] != '/')
      path += '/';
  }
  std::size_t translatedAt = path.size();
  path.append(windowsPath, restAt);
  std::replace(path.begin() + static_cast<std::ptrdiff_t>(translatedAt), path.end(), '\\', '/');
  return path;
}

}  // namespace pv::platform
