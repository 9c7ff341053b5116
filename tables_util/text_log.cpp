#include "tables_util/text_log.h"

#include <cstdarg>

#include "platform/host_paths.h"

namespace pv {

void TextLog::append(const char* format, ...) {
  if (!file_)
    file_ = std::fopen(platform::nativePath(path_).c_str(), "a");
  if (!file_)
    return;
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file_, format, arguments);
  va_end(arguments);
  std::fflush(file_);
  if (holds_ == 0)
    close();
}

void TextLog::clear() {
  close();
  std::FILE* file = std::fopen(platform::nativePath(path_).c_str(), "w");
  if (file)
    std::fclose(file);
}

void TextLog::close() {
  if (file_)
    std::fclose(file_);
  file_ = nullptr;
}

}  // namespace pv
