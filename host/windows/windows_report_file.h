// The run's report on Windows: a file, owning its handle, opened for
// appending alone, so that each append lands whole at the file's end even
// when another run appends to it too. Lines end with carriage return and
// line feed, as Windows text does. The text report is code page 437 as the
// program writes it: the names in it read as the program shows them, so
// no other encoding is made of it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "host/report_file.h"
#include "host/status.h"

namespace rollfwd {

class WindowsReportFile : public ReportFile {
 public:
  // Takes `file`, open with FILE_APPEND_DATA alone.
  explicit WindowsReportFile(HANDLE file) : file_(file) {}
  ~WindowsReportFile() override { CloseHandle(file_); }
  WindowsReportFile(const WindowsReportFile&) = delete;
  WindowsReportFile& operator=(const WindowsReportFile&) = delete;

  // One WriteFile, which the system puts at the end of the file in one
  // piece, its line ends made carriage return and line feed first.
  Status append(const char* text, size_t n) override;
  Status sync() override;

 private:
  HANDLE file_;
  std::string line_;
};

}  // namespace rollfwd
