#include "tables_util/text_log.h"

#include <cstdarg>

#include "platform/files.h"

namespace pv {

void TextLog::append(const char* format, ...) {
  if (!file_)
    file_ = platform::openLogFile(path_, false);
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
  std::FILE* file = platform::openLogFile(path_, true);
  if (file)
    std::fclose(file);
}

void TextLog::close() {
  if (file_)
    std::fclose(file_);
  file_ = nullptr;
}

}  // namespace pv
