// The labels printer on Windows: LPT1 and PRN reach the default printer
// through the print spooler, the run's labels as one raw document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/status.h"

namespace rollfwd {

struct PrinterJob;

// Starts a raw document on the default printer. On failure `reason` holds
// the spooler's words, when it gave any.
Status startPrinterJob(PrinterJob*& job, std::string& reason);
Status writePrinterJob(PrinterJob& job, const uint8_t* data, size_t n, std::string& reason);
// Ends the document and releases the job in every case; its failure is that
// of the document as a whole.
Status finishPrinterJob(PrinterJob* job, bool written, std::string& reason);

}  // namespace rollfwd
