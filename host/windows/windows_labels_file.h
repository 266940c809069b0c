// The labels output on Windows when it is not the printer (the printer's is
// in windows_spooler.h): a file, owning its handle, that takes the labels'
// bytes as they are; or NUL, which takes them and keeps nothing.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/file_system.h"
#include "host/status.h"

namespace rollfwd {

// The labels file: written in pieces of 64 KiB, as labels are written a few
// bytes at a time. Closed by close(), or by its destructor unreported.
class WindowsLabelsFile : public OutputFile {
 public:
  // Takes `file`, open for writing and emptied.
  explicit WindowsLabelsFile(HANDLE file) : file_(file) {}
  ~WindowsLabelsFile() override { close(); }
  WindowsLabelsFile(const WindowsLabelsFile&) = delete;
  WindowsLabelsFile& operator=(const WindowsLabelsFile&) = delete;

  // After a write that failed, every later one fails the same way: the
  // output is not whole.
  Status write(const uint8_t* data, size_t n) override;
  Status close() override;

 private:
  Status flush();

  HANDLE file_;
  std::string buffer_;
  Status failed_;  // the first write that failed
};

// NUL: takes everything, keeps nothing.
class DiscardedOutput : public OutputFile {
 public:
  Status write(const uint8_t*, size_t) override { return okStatus(); }
  Status close() override { return okStatus(); }
};

}  // namespace rollfwd
