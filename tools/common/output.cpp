#include "tools/common/output.h"

#include <cstdio>

#include "platform/files.h"
#include "pv_version.h"

namespace pv::tools {

// One write per line, so that lines printed by several threads never mix.
void printLine(const std::string& line) {
  std::string whole = line + '\n';
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

void printError(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void printFailure(const std::string& tool, const std::string& what) {
  printError(tool + ": " + what + "; see --help");
}

std::string systemReason() {
  return platform::systemErrorText(platform::lastSystemError());
}

std::string versionLine(const std::string& tool) {
  return tool + " " PV_VERSION_TEXT;
}

}  // namespace pv::tools
