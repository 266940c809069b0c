/*
 * Collects a document in memory and sends it to a Windows printer as one RAW job when it is
 * closed. The printer handle doubles as the open flag: open sets it, write and close refuse to
 * work without it, and release clears it together with the buffered bytes. PrinterOutput puts this
 * behind the OutputFile interface for the default printer.
 */
#include "host/windows/windows_spooler.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>

#include <memory>
#include <vector>

#include "host/windows/windows_calls.h"
#include "host/windows/windows_error.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

HANDLE handleOf(void* handle) { return static_cast<HANDLE>(handle); }

}  // namespace

WindowsSpooler::~WindowsSpooler() { cancel(); }

void WindowsSpooler::cancel() {
  // The destructor comes here after a close too, when the handle is already gone. No job is
  // started before close, so dropping the buffer is enough to cancel.
  if (printer_ != nullptr) release();
}

// The printer's name is the reason's context.
Status WindowsSpooler::fail(unsigned long error) { return windowsError(cp437WithQuestionMarks(name_.c_str()), error); }

void WindowsSpooler::release() {
  ClosePrinter(handleOf(printer_));
  printer_ = nullptr;
  document_.clear();
  document_.shrink_to_fit();
}

Status WindowsSpooler::open(const wchar_t* printer, const wchar_t* title) {
  // Checked before the name is cleared, so the failure still names the printer that is open.
  if (printer_ != nullptr) return fail(ERROR_BUSY);
  name_.clear();
  if (printer != nullptr) {
    name_ = printer;
  } else {
    DWORD size = 0;
    // The first call only asks for the size, in characters with the terminating null; the second
    // fills the buffer.
    GetDefaultPrinterW(nullptr, &size);
    std::vector<wchar_t> name(size > 0 ? size : 1);
    if (size == 0 || !GetDefaultPrinterW(name.data(), &size)) {
      DWORD error = GetLastError();
      name_ = L"default printer";
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_PRINTER_NAME || error == ERROR_SUCCESS) {
        Status status = windowsError(ERROR_FILE_NOT_FOUND);
        status.message = "no default printer";
        return status;
      }
      return fail(error);
    }
    name_ = name.data();
  }
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name_.data(), &handle, nullptr)) return fail(GetLastError());
  printer_ = handle;
  title_ = title;
  return okStatus();
}

Status WindowsSpooler::write(const uint8_t* data, size_t n) {
  if (printer_ == nullptr) return fail(ERROR_INVALID_HANDLE);
  document_.append(reinterpret_cast<const char*>(data), n);
  return okStatus();
}

// The document goes to the spooler whole: a run that ends before its
// labels are all written leaves nothing in the printer's queue, on every
// spooler (some print a document that was begun and then cancelled).
Status WindowsSpooler::close() {
  if (printer_ == nullptr) return fail(ERROR_INVALID_HANDLE);
  HANDLE handle = handleOf(printer_);
  DOC_INFO_1W document = {};
  document.pDocName = title_.data();
  document.pOutputFile = nullptr;
  document.pDatatype = const_cast<wchar_t*>(L"RAW");
  if (StartDocPrinterW(handle, 1, reinterpret_cast<BYTE*>(&document)) == 0) {
    // The error is read before release, since ClosePrinter may replace the thread's last error.
    Status status = fail(GetLastError());
    release();
    return status;
  }
  // One page for the whole document: the labels' own form feeds end the
  // printer's pages.
  Status status = okStatus();
  if (!StartPagePrinter(handle)) status = fail(GetLastError());
  const uint8_t* data = reinterpret_cast<const uint8_t*>(document_.data());
  size_t left = document_.size();
  while (status.ok() && left > 0) {
    // Pieces are at most 65536 bytes: 150000 bytes are offered as 65536, 65536 and 18928 when each
    // is taken whole. A piece taken in part is continued from where it stopped.
    DWORD chunk = left > 0x10000 ? 0x10000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!windowsCalls().writePrinter(handle, const_cast<uint8_t*>(data), chunk, &written)) {
      status = fail(GetLastError());
    } else if (written == 0) {
      // A call that succeeds but takes nothing would otherwise repeat forever.
      status = fail(ERROR_WRITE_FAULT);
    }
    data += written;
    left -= written;
  }
  if (status.ok() && !EndPagePrinter(handle)) status = fail(GetLastError());
  if (!status.ok()) windowsCalls().abortPrinter(handle);
  // The job is ended even after a failure, but an earlier error is kept over one from here.
  if (!EndDocPrinter(handle) && status.ok()) status = fail(GetLastError());
  release();
  return status;
}

namespace {

class PrinterOutput : public OutputFile {
 public:
  ~PrinterOutput() override {
    // An explicit close has already released the printer, so the document is not printed twice.
    if (spooler_.isOpen()) spooler_.close();
  }
  Status open() { return spooler_.open(nullptr, L"rollfwd labels"); }
  Status write(const uint8_t* data, size_t n) override { return spooler_.write(data, n); }
  Status close() override { return spooler_.close(); }

 private:
  WindowsSpooler spooler_;
};

}  // namespace

Status openPrinterOutput(std::unique_ptr<OutputFile>& file) {
  file.reset();
  auto printer = std::make_unique<PrinterOutput>();
  Status status = printer->open();
  if (status.ok()) file = std::move(printer);
  return status;
}

}  // namespace rollfwd
