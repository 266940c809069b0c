/*
 * Turns each append into one WriteFile from a reused buffer, and a failed or short write into a
 * failing Status.
 */
#include "host/windows/windows_report_file.h"

#include "host/windows/windows_calls.h"
#include "host/windows/windows_error.h"

namespace rollfwd {

Status WindowsReportFile::append(const char* text, size_t n) {
  line_.clear();
  for (size_t i = 0; i < n; ++i) {
    // Only a bare line feed gains a carriage return: "a\nb\r\n" goes out as "a\r\nb\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) line_ += '\r';
    line_ += text[i];
  }
  DWORD written = 0;
  if (line_.size() > 0xFFFFFFFFu) return windowsError(ERROR_INVALID_PARAMETER);
  if (!WriteFile(file_, line_.data(), static_cast<DWORD>(line_.size()), &written, nullptr)) return lastWindowsError();
  return written == line_.size() ? okStatus() : windowsError(ERROR_WRITE_FAULT);
}

Status WindowsReportFile::sync() { return windowsCalls().flushFileBuffers(file_) ? okStatus() : lastWindowsError(); }

}  // namespace rollfwd
