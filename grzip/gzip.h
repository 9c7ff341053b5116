#pragma once
// The device-file decompressor: unpacks a standard zip archive (stored and
// deflated entries) into a folder. One object per archive.
#include <string>
#include <vector>

namespace grzip {

class GZip {
 public:
  GZip() = default;
  virtual ~GZip() = default;
  GZip(const GZip&) = delete;
  GZip& operator=(const GZip&) = delete;

  // Unpacks the entries of `archive` whose file names match `mask` ("*.*" for
  // all) into the existing folder `destination`, recreating the archive's
  // subfolders. With `overwrite` non-zero an existing file of the same name is
  // replaced; with 0 it makes the unpack fail. Paths are the driver's
  // Windows-style texts.
  //
  // Non-zero on success. 0 when the archive cannot be read, is damaged or
  // encrypted, uses another method, holds a link, or names an entry that would
  // leave the destination; nothing is written then. Only a failing write can
  // leave part of the content behind.
  virtual int bUnZip(const char* archive, const char* destination, const char* mask, int overwrite);

  // The files the last bUnZip wrote, as paths relative to its destination
  // with "\" between the steps, in archive order.
  const std::vector<std::string>& writtenFiles() const { return written_; }

  // The operating system's code for the write (of a file or a folder) that
  // made the last bUnZip fail; 0 when it did not fail in a write.
  int writeError() const { return writeError_; }

 private:
  std::vector<std::string> written_;
  int writeError_ = 0;
};

}  // namespace grzip
