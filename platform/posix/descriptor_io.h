#pragma once
// Whole transfers on POSIX file descriptors, for the POSIX platform files
// only: a whole text written, a whole file read, a whole block sent or
// received on a stream socket. Each retries what a signal interrupted and
// reports a failure only once the transfer cannot go on.
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/files.h"

namespace pv::platform {

// The stamp of what `status` describes.
FileStamp stampOfStatus(const struct stat& status);

// Closes the descriptor and returns `error`, or the close's own error code
// when `error` is 0 and the close failed (a write's failure may show only there).
int closeKeepingError(int descriptor, int error);

// Writes all of `text`, retrying interrupted writes. 0 on success, otherwise
// the error code (EIO when the descriptor took nothing).
int writeAll(int descriptor, const std::string& text);

// Makes reads and writes on the descriptor wait again.
int clearNonBlocking(int descriptor);

enum class FileKinds { any, regularOnly };

// Reads the whole file at a native path into `contents`, bytes as they are.
// 0 on success, otherwise the error code: EFBIG for a file larger than
// `maxBytes`, found before anything is read, or one that grows past it while
// being read; EINVAL for anything but a regular file when only those are
// wanted (a pipe or a device would otherwise be read until the limit). Opening
// never waits: a pipe without a writer reads as empty.
// `contents` is left alone on failure; `stamp`, when given, receives the stamp
// of the file read.
int readNativeFile(const std::string& nativePath, std::string& contents, std::size_t maxBytes,
                   FileKinds kinds, FileStamp* stamp = nullptr);

// Gives the file at a native path `contents` through a temporary file beside
// it, flushed to the disk (when old bytes would be lost to a crash) and then
// renamed over the file, so that the path always names either the old or the
// new file whole, also after a crash. The
// new file takes the old one's mode (and owner, where that is allowed). On
// failure the temporary file is removed and the error code returned. The
// file's own leftover temporary files are removed first (see
// removeLeftoverTemporaries). `stamp`, when given, receives the new file's.
int replaceNativeFile(const std::string& nativePath, const std::string& contents,
                      FileStamp* stamp = nullptr);

// Removes the temporary files of the file at a native path that its rewrites
// named after a process which has ended (killed between writing one and
// renaming it): exactly the names of temporaryFileName(), regular files only,
// never one of a process still running (or of this one).
void removeLeftoverTemporaries(const std::string& nativePath);

// How long the waits of one transfer may take: all of them together until a
// deadline, or each one the same allowance afresh, so that a peer which keeps
// taking or giving bytes is never cut off (a negative allowance never runs
// out).
class WaitLimit {
 public:
  static WaitLimit until(std::chrono::steady_clock::time_point deadline);
  static WaitLimit eachWait(int timeoutMs);

  // What the next wait may take: what is left until the deadline (0 once it
  // has passed), or the allowance.
  int nextWaitMs() const;

 private:
  std::chrono::steady_clock::time_point deadline_{};
  int allowanceMs_ = -1;
  bool hasDeadline_ = false;
};

// Waits until the descriptor reports one of `events` (or an error); 0 then.
// ETIMEDOUT when the limit runs out, otherwise the wait's error code.
int waitReady(int descriptor, short events, const WaitLimit& limit);

// Connects a non-blocking stream socket to `address`, waiting within `limit`
// while the connection is under way: 0, ETIMEDOUT, or the connection's own
// code. The caller closes the socket on failure.
int connectWithin(int descriptor, const sockaddr* address, socklen_t length,
                  const WaitLimit& limit);

// Sends all `length` bytes on a stream socket without blocking in send() and
// without raising SIGPIPE, waiting within `limit` whenever the socket takes
// nothing more. ETIMEDOUT when the limit runs out, otherwise the send's code.
int sendAll(int descriptor, const void* data, std::size_t length, const WaitLimit& limit);

// Receives exactly `length` bytes the same way; ECONNRESET when the peer
// closes before they are all there.
int receiveAll(int descriptor, void* data, std::size_t length, const WaitLimit& limit);

}  // namespace pv::platform
