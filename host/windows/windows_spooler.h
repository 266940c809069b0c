// One raw document on a printer, through the Windows print spooler: what
// the labels output LPT1 or PRN becomes, so that no port needs to be mapped
// to the printer. The bytes reach the printer as they are (the RAW data
// type): the labels' own line ends and form feeds drive it. The document is
// kept in memory (a season's labels are a few megabytes at most) and handed
// to the spooler whole when it is closed, so that one never closed prints
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/file_system.h"
#include "host/status.h"

namespace rollfwd {

class WindowsSpooler {
 public:
  WindowsSpooler() = default;
  // A document still open is cancelled: nothing of it is printed.
  ~WindowsSpooler();
  WindowsSpooler(const WindowsSpooler&) = delete;
  WindowsSpooler& operator=(const WindowsSpooler&) = delete;

  // Opens the printer named `printer`, or the default printer when it is
  // null, for the document `title`: a printer that is not there fails here.
  // A failure of any of these carries the spooler's reason as its message,
  // in code page 437 as the program shows text, with the system's error
  // number: "no default printer", or the printer's name and the system's
  // words ("LABELS: Invalid printer name").
  Status open(const wchar_t* printer, const wchar_t* title);
  bool isOpen() const { return printer_ != nullptr; }
  Status write(const uint8_t* data, size_t n);
  // Hands the document to the spooler to print, and reports what the
  // spooler said of it; closed in every case.
  Status close();
  // Drops the document: nothing of it is printed.
  void cancel();

 private:
  Status fail(unsigned long error);
  void release();

  void* printer_ = nullptr;  // the printer handle (HANDLE)
  std::wstring name_;
  std::wstring title_;
  std::string document_;
};

// The labels output LPT1 and PRN: one document of the run's labels,
// "rollfwd labels", on the default printer. Its close() prints it and
// reports a job the spooler refused; going out of scope unclosed prints it
// too, without telling how it went. A failure carries the spooler's words
// as its message.
Status openPrinterOutput(std::unique_ptr<OutputFile>& file);

}  // namespace rollfwd
