/*
 * Gathers the labels' bytes in memory and passes them to the file in large pieces: write() flushes
 * once enough is held, close() flushes the rest and gives up the handle. Both stop writing after a
 * failed flush.
 */
#include "host/windows/windows_labels_file.h"

#include "host/windows/windows_error.h"
#include "host/windows/windows_nt_files.h"

namespace rollfwd {
namespace {

constexpr size_t kLabelsBufferBytes = 64 * 1024;

}  // namespace

Status WindowsLabelsFile::write(const uint8_t* data, size_t n) {
  if (file_ == INVALID_HANDLE_VALUE) return windowsError(ERROR_INVALID_HANDLE);
  if (!failed_.ok()) return failed_;
  buffer_.append(reinterpret_cast<const char*>(data), n);
  // Checked after the append, so a piece can be larger: 65,530 bytes held and 10 more go out as
  // 65,540.
  return buffer_.size() >= kLabelsBufferBytes ? flush() : okStatus();
}

Status WindowsLabelsFile::close() {
  if (file_ == INVALID_HANDLE_VALUE) return windowsError(ERROR_INVALID_HANDLE);
  Status status = failed_.ok() ? flush() : failed_;
  if (!CloseHandle(file_) && status.ok()) status = lastWindowsError();
  file_ = INVALID_HANDLE_VALUE;
  return status;
}

Status WindowsLabelsFile::flush() {
  const DWORD error = writeWhole(file_, reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size());
  // Emptied even on failure: a failed piece is not tried again.
  buffer_.clear();
  Status status = error == 0 ? okStatus() : windowsError(error);
  if (!status.ok()) failed_ = status;
  return status;
}

}  // namespace rollfwd
