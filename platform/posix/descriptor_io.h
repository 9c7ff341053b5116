#pragma once
// Writing a whole text to a POSIX file descriptor, for the POSIX platform
// files only.
#include <unistd.h>

#include <cerrno>
#include <string>

namespace pv::platform {

// Writes all of `text`, retrying interrupted writes. 0 on success, otherwise
// the error code (EIO when the descriptor took nothing).
inline int writeAll(int descriptor, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(descriptor, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace pv::platform
