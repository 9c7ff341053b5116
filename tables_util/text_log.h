#pragma once
// A plain text log at a fixed path: each message is appended exactly as
// printf formats it, with no time stamp and no added line end (callers end
// their formats with "\n"). The file is opened in append mode and closed for
// every message; a log that cannot be opened is skipped silently.
#include <string>

#if defined(__GNUC__)
#define PV_PRINTF_METHOD __attribute__((format(printf, 2, 3)))
#else
#define PV_PRINTF_METHOD
#endif

namespace pv {

class TextLog {
 public:
  // `path` is a path text of the driver's ("c:\x.log").
  explicit TextLog(std::string path) : path_(std::move(path)) {}

  void append(const char* format, ...) PV_PRINTF_METHOD;
  // Empties the log, creating it when missing.
  void clear();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace pv
