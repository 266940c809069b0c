#include "host/windows/windows_spooler.h"

#include <windows.h>

namespace rollfwd {

// Not reached yet: the spooler is still to come.
struct PrinterJob {};

Status startPrinterJob(PrinterJob*& job, std::string& reason) {
  job = nullptr;
  reason = "the print spooler is not reached by this build";
  return systemFailure(ERROR_NOT_SUPPORTED);
}

Status writePrinterJob(PrinterJob&, const uint8_t*, size_t, std::string& reason) {
  reason.clear();
  return systemFailure(ERROR_NOT_SUPPORTED);
}

Status finishPrinterJob(PrinterJob* job, bool, std::string& reason) {
  delete job;
  reason.clear();
  return okStatus();
}

}  // namespace rollfwd
