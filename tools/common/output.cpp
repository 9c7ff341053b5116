#include "tools/common/output.h"

#include <cstdio>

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

}  // namespace pv::tools
