/*
 * Writes formatted messages to the focus and patch logs. Each call opens the file, appends the
 * text and closes it again, so no file stays open between messages.
 */
#include "driver_core/logs.h"

#include <cstdarg>
#include <cstdio>

#include "platform/host_paths.h"

namespace pv {
namespace {

void appendTo(const char* path, const char* format, std::va_list arguments) {
  // The path is mapped by the platform before opening. A log that cannot be opened drops the
  // message.
  std::FILE* file = std::fopen(platform::nativePath(path).c_str(), "a");
  if (!file)
    return;
  std::vfprintf(file, format, arguments);
  std::fclose(file);
}

void clear(const char* path) {
  // Mode "w" empties an existing log or creates a missing one.
  std::FILE* file = std::fopen(platform::nativePath(path).c_str(), "w");
  if (file)
    std::fclose(file);
}

}  // namespace

void appendFocusLog(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  appendTo(kFocusLogPath, format, arguments);
  va_end(arguments);
}

void appendPatchLog(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  appendTo(kPatchLogPath, format, arguments);
  va_end(arguments);
}

void clearFocusLog() {
  clear(kFocusLogPath);
}
void clearPatchLog() {
  clear(kPatchLogPath);
}

}  // namespace pv
