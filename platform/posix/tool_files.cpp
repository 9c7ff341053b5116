/*
 * File helpers for the command-line tools on POSIX, where UTF-8 paths go to the system calls
 * unchanged and UTF-8 output needs no set-up. pathKind classifies a path through stat, the open
 * helpers wrap fopen and return its errno, and absoluteToolPath resolves a path through realpath
 * with fallbacks.
 */
#include "platform/tool_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/files.h"

namespace pv::platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // Drops the program name in argv[0] when there is one, so argc 0 gives an empty list rather than
  // a range that starts past its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void useUtf8Output() {}

// stat follows symbolic links, so a link reports the kind of its target, and any stat failure, not
// only a missing file, counts as missing.
PathKind pathKind(const std::string& utf8Path) {
  struct stat info {};
  if (::stat(utf8Path.c_str(), &info) != 0)
    return PathKind::missing;
  if (S_ISREG(info.st_mode))
    return PathKind::file;
  return S_ISDIR(info.st_mode) ? PathKind::folder : PathKind::other;
}

int readToolFile(const std::string& utf8Path, std::string& contents, std::size_t maxBytes) {
  return readWholeFile(utf8Path, contents, maxBytes);
}

namespace {

int openStream(const std::string& utf8Path, const char* mode, std::FILE*& file) {
  file = std::fopen(utf8Path.c_str(), mode);
  return file ? 0 : errno;
}

}  // namespace

int openToolLog(const std::string& utf8Path, std::FILE*& file) {
  return openStream(utf8Path, "a", file);
}

int openToolFile(const std::string& utf8Path, FileAccess access, std::FILE*& file) {
  return openStream(utf8Path, access == FileAccess::read ? "rb" : "wb", file);
}

// realpath fails for a path that does not exist yet; then an absolute path is kept as given and a
// relative one is joined to the working directory, e.g. out.txt in /home/a gives /home/a/out.txt.
std::string absoluteToolPath(const std::string& utf8Path) {
  char resolved[PATH_MAX];
  if (::realpath(utf8Path.c_str(), resolved))
    return resolved;
  if (!utf8Path.empty() && utf8Path[0] == '/')
    return utf8Path;
  char here[PATH_MAX];
  return ::getcwd(here, sizeof here) ? std::string(here) + "/" + utf8Path : utf8Path;
}

}  // namespace pv::platform
