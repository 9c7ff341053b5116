// Message boxes on POSIX: nobody is there to press OK, so the message goes to
// standard error and, as one JSON object per line, to
// $PVHALCYN_ROOT/messagebox.log, where tools and tests can read it (with the
// showing process's id).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/host_paths.h"
#include "platform/message_box.h"
#include "platform/posix/descriptor_io.h"

namespace pv::platform {
namespace {

// Length of the well-formed UTF-8 sequence at text[pos], or 0 when the bytes
// there are not one (overlong forms, surrogates and code points above
// U+10FFFF included).
std::size_t utf8SequenceLength(const std::string& text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    return 0;
  }
  if (pos + length > text.size())
    return 0;
  if (byte(pos + 1) < low || byte(pos + 1) > high)
    return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF)
      return 0;
  }
  return length;
}

void appendUnicodeEscape(std::string& out, unsigned char c) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", c);
  out += escape;
}

// A JSON string literal for 8-bit text. Well-formed UTF-8 passes through; any
// other byte is taken as the character with that number (Latin-1), written as
// \u00XX, so the line is always valid JSON and the byte stays recognisable.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      std::size_t length = utf8SequenceLength(text, pos);
      if (length == 0) {
        appendUnicodeEscape(out, c);
        ++pos;
      } else {
        out.append(text, pos, length);
        pos += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          appendUnicodeEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++pos;
  }
  out += '"';
  return out;
}

// One write of the whole line, so that lines of several processes never mix.
void appendToLog(const std::string& line) {
  // Never through a link planted at the log's path.
  std::string path = pathInRoot("messagebox.log");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0666);
  if (fd < 0)
    return;
  (void)writeAll(fd, line);
  ::close(fd);
}

}  // namespace

void messageBoxShow(const char* caption, const char* text) try {
  std::string captionText = caption ? caption : "";
  std::string message = text ? text : "";
  std::string shown = message;
  if (shown.empty() || shown.back() != '\n')
    shown += '\n';
  (void)writeAll(STDERR_FILENO, shown);
  // The process, so that a tool can tell the boxes of its own driver apart.
  appendToLog("{\"caption\": " + jsonString(captionText) + ", \"text\": " + jsonString(message) +
              ", \"pid\": " + std::to_string(::getpid()) + "}\n");
} catch (...) {
  // A message that cannot be shown is dropped; the caller goes on.
}

}  // namespace pv::platform
