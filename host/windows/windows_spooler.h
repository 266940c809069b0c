// The labels printer on Windows: LPT1 and PRN reach the default printer
// through the print spooler, the run's labels as one raw document.
#pragma once

#include <memory>

#include "host/file_system.h"

namespace rollfwd {

// Starts the document. Its close() ends it and reports a job that failed;
// a failure of the spooler comes with the spooler's own words
// (Status::message) where it gave any.
Status openPrinterOutput(std::unique_ptr<OutputFile>& file);

}  // namespace rollfwd
