// The run's report: a file that whole lines are appended to as each return
// finishes, so that what was written stands whatever ends the process.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/file_system.h"
#include "host/status.h"

namespace rollfwd {

class ReportFile {
 public:
  virtual ~ReportFile() = default;
  // Appends the n bytes in one write of the host, so that the lines of two
  // runs appending to one file at once never mix within a line.
  virtual Status append(const char* text, size_t n) = 0;
  // Appends as append does; from then on, a program stopped by SIGINT,
  // SIGTERM or SIGHUP ends the report with endings[0], [1] or [2], each
  // written whole in one write. Null forgets them. No stop falls between
  // the line and its endings. A host that cannot only appends.
  virtual Status appendWithEndings(const char* text, size_t n, const std::string* endings) {
    (void)endings;
    return append(text, n);
  }
  // Makes what was appended lasting.
  virtual Status sync() = 0;
};

class ReportFiles {
 public:
  virtual ~ReportFiles() = default;
  // Opens `hostPath` (a host path as given, relative to the working folder,
  // not a DOS path) for appending, creating it when it is missing. Only an
  // ordinary file is opened, without waiting (a FIFO or a device is
  // kNotAFile), and a symbolic link only as returns are followed: when its
  // owner is the user or owns what it points to.
  virtual Status openReport(const char* hostPath, std::unique_ptr<ReportFile>& file) = 0;
  // The same for the text report, whose lines are code page 437 text: a
  // host with an encoding of its own writes them in it, so that its names
  // read as the host shows them.
  virtual Status openTextReport(const char* hostPath, std::unique_ptr<ReportFile>& file) {
    return openReport(hostPath, file);
  }
  // Who the file at `hostPath` is, as openReport would find it.
  virtual FileIdentity identifyReport(const char* hostPath) = 0;
};

}  // namespace rollfwd
