// The run's report on a POSIX host: a file opened for appending that owns
// its descriptor, each line one write, and the endings an interrupting
// signal would write armed with it (posix_interruption.h); the text report
// goes in the host's encoding.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/report_file.h"

namespace rollfwd {

class PosixReportFile : public ReportFile {
 public:
  // Takes `fd`, open for appending.
  explicit PosixReportFile(int fd) : fd_(fd) {}
  // Disarms the endings and closes.
  ~PosixReportFile() override;
  PosixReportFile(const PosixReportFile&) = delete;
  PosixReportFile& operator=(const PosixReportFile&) = delete;

  // One call for the line; only a write the host cut short (a full disk,
  // a signal) goes on with the rest.
  Status append(const char* text, size_t n) override;
  // The line and the endings armed under one hold of interruptions, so
  // that a signal's handler finds the ones that follow this line.
  Status appendWithEndings(const char* text, size_t n, const std::string* endings) override;
  // fdatasync().
  Status sync() override;

 private:
  int fd_;
};

// Opened with O_APPEND, created only where nothing stands, never through a
// link planted by another user, nor another user's file in a shared
// folder; kNotAFile for anything but an ordinary file (a FIFO without a
// reader included).
Status openReportFile(const char* hostPath, std::unique_ptr<ReportFile>& file);
// The same report, its lines (and their endings) in the host's encoding.
Status openTextReportFile(const char* hostPath, std::unique_ptr<ReportFile>& file);

}  // namespace rollfwd
