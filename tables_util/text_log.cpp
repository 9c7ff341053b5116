#include "tables_util/text_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/host_paths.h"

namespace pv {

void TextLog::append(const char* format, ...) {
  std::FILE* file = std::fopen(platform::nativePath(path_).c_str(), "a");
  if (!file)
    return;
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file, format, arguments);
  va_end(arguments);
  std::fclose(file);
}

void TextLog::clear() {
  std::FILE* file = std::fopen(platform::nativePath(path_).c_str(), "w");
  if (file)
    std::fclose(file);
}

}  // namespace pv
