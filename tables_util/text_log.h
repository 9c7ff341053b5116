#pragma once
// A plain text log at a fixed path: each message is appended exactly as
// printf formats it, with no time stamp and no added line end (callers end
// their formats with "\n"). A log that cannot be opened is skipped silently.
//
// Between calls of the host the file is not held open: each message opens it
// in append mode and closes it again. A caller that writes many messages in
// one go (the patch download, a selection) holds the log open for that long
// instead; each message still goes to the file at once, so the bytes on disk
// are the same. A message goes out in one write, whole or not at all: on a
// full disk it is dropped, never cut, and the next one starts a line of its
// own.
#include <string>

#include "platform/files.h"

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
  ~TextLog() { close(); }
  TextLog(const TextLog&) = delete;
  TextLog& operator=(const TextLog&) = delete;

  void append(const char* format, ...) PV_PRINTF_METHOD;
  // Empties the log, creating it when missing.
  void clear();

  const std::string& path() const { return path_; }

  // Keeps the log open from construction to destruction.
  class Hold {
   public:
    explicit Hold(TextLog& log) : log_(log) { ++log_.holds_; }
    ~Hold() {
      if (--log_.holds_ == 0)
        log_.close();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    TextLog& log_;
  };

 private:
  void close();

  std::string path_;
  platform::LogFile* file_ = nullptr;  // open only while held
  int holds_ = 0;
};

}  // namespace pv
