#include "host/windows/windows_spooler.h"

#include <windows.h>

namespace rollfwd {

// The spooler is not reached yet: the printer cannot be opened.
Status openPrinterOutput(std::unique_ptr<OutputFile>& file) {
  file.reset();
  return hostFailure(StatusCode::kIoError, "the print spooler is not reached by this build");
}

}  // namespace rollfwd
