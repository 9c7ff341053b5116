/*
 * Formats each message with vsnprintf and appends it through the platform log-file calls. The file
 * is opened on demand and closed after every message unless a Hold is active. clear closes any
 * open handle and opens the file truncated, then closes it again.
 */
#include "tables_util/text_log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace pv {
namespace {

// The text printf makes of the format and its arguments.
std::string formatted(const char* format, std::va_list arguments) {
  // Short messages take one pass. A longer one, for example 600 characters, gets a 601-byte buffer
  // and is formatted again from the copied argument list, because the first vsnprintf has used up
  // the original.
  char small[512];
  std::va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(small, sizeof small, format, arguments);
  std::string text;
  // A negative length, meaning a formatting error, gives an empty text.
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else if (length >= 0) {
    std::vector<char> large(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    text.assign(large.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace

void TextLog::append(const char* format, ...) {
  // When the file cannot be opened, the call returns before va_start and the message is dropped.
  if (!file_ && platform::logFileOpen(path_, false, file_) != 0)
    return;
  std::va_list arguments;
  va_start(arguments, format);
  std::string record = formatted(format, arguments);
  va_end(arguments);
  platform::logFileAppend(file_, record);
  if (holds_ == 0)
    close();
}

void TextLog::clear() {
  // Any held handle is closed first, and an active Hold reopens the file on its next append.
  close();
  platform::LogFile* emptied = nullptr;
  platform::logFileOpen(path_, true, emptied);
  platform::logFileClose(emptied);
}

void TextLog::close() {
  platform::logFileClose(file_);
  file_ = nullptr;
}

}  // namespace pv
