// One raw document on a printer, through the Windows print spooler: what
// the labels output LPT1 or PRN becomes, so that no port needs to be mapped
// to the printer. The bytes reach the printer as they are (the RAW data
// type): the labels' own line ends and form feeds drive it. The spooler
// prints the document once it is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/status.h"

namespace rollfwd {

class WindowsSpooler {
 public:
  WindowsSpooler() = default;
  // A document still open is cancelled: nothing of it is printed.
  ~WindowsSpooler();
  WindowsSpooler(const WindowsSpooler&) = delete;
  WindowsSpooler& operator=(const WindowsSpooler&) = delete;

  // Begins the document `title` on the printer named `printer`, or on the
  // default printer when it is null.
  Status open(const wchar_t* printer, const wchar_t* title);
  bool isOpen() const { return printer_ != nullptr; }
  // All n bytes or a failure.
  Status write(const uint8_t* data, size_t n);
  // Ends the document and hands it to the spooler to print; closed in every
  // case.
  Status close();
  // Drops the document: nothing of it is printed.
  void cancel();

  // The spooler's reason for the last failure, in code page 437 as the
  // program shows text: "no default printer", or the printer's name and
  // the system's words ("LABELS: Invalid printer name"); empty after an
  // operation that succeeded. The failure's Status carries the system's
  // error number as well.
  const std::string& failureReason() const { return reason_; }

 private:
  Status fail(unsigned long error);
  void release();

  void* printer_ = nullptr;  // the printer handle (HANDLE)
  bool pageStarted_ = false;
  std::wstring name_;
  std::string reason_;
};

// The labels output's printer for the Windows file system: one document of
// the run's labels on the default printer, titled "rollfwd labels".
struct PrinterJob;

// Starts the document. On failure `reason` holds the spooler's words.
Status startPrinterJob(PrinterJob*& job, std::string& reason);
Status writePrinterJob(PrinterJob& job, const uint8_t* data, size_t n, std::string& reason);
// Ends the document and releases the job in every case. When not all of
// the labels were `written`, the document is dropped rather than printed
// in part.
Status finishPrinterJob(PrinterJob* job, bool written, std::string& reason);

}  // namespace rollfwd
