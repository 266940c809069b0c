// The labels printer through the print spooler: without a default printer,
// and on a printer of the test's own whose port is a file, so that the
// document the spooler prints can be read back.
#include "host/windows/windows_spooler.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/windows/windows_calls.h"
#include "tests/skip_support.h"

namespace rollfwd {
namespace {

constexpr wchar_t kTestPrinter[] = L"rollfwd test printer";

// Success, or the failure with the spooler's reason.
::testing::AssertionResult succeeded(const Status& status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.message;
}

bool hasDefaultPrinter() {
  DWORD size = 0;
  GetDefaultPrinterW(nullptr, &size);
  return size > 0;
}

// The bytes of the file at `path`, or "<absent>".
std::string fileBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<absent>";
  std::string bytes;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  CloseHandle(file);
  return bytes;
}

// The spooler hands a document on to its port when it ends, or soon after:
// the file's bytes once it has some, 10 seconds at most.
std::string printedBytes(const std::wstring& path) {
  for (int i = 0; i < 200; ++i) {
    std::string bytes = fileBytes(path);
    if (bytes != "<absent>" && !bytes.empty()) return bytes;
    Sleep(50);
  }
  return fileBytes(path);
}

TEST(WindowsSpooler, WithoutADefaultPrinterTheReasonSaysSo) {
  ASSERT_FALSE(hasDefaultPrinter()) << "the test prefix has a default printer; the tests want one without";
  WindowsSpooler spooler;
  Status status = spooler.open(nullptr, L"labels");
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(spooler.isOpen());
  EXPECT_EQ(status.message, "no default printer");

  // As the Windows file system opens LPT1 and PRN: the reason is the one
  // the run shows.
  std::unique_ptr<OutputFile> file;
  status = openPrinterOutput(file);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(file, nullptr);
  EXPECT_STREQ(hostReason(status), "no default printer");

  // A printer that is not there is named, with the system's words.
  status = spooler.open(L"No Such Printer", L"labels");
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(status.systemNumber);
  EXPECT_EQ(status.errorNumber, ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(status.message.rfind("No Such Printer: ", 0), 0u) << status.message;
  EXPECT_GT(status.message.size(), std::string("No Such Printer: ").size());
}

// A printer whose port is a file under the temporary folder, on a driver of
// the system's (any driver passes a raw document through). Removed at the
// end, and with it the default printer it was made.
class TestPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    port_ = std::wstring(folder) + L"rollfwd-test-printer-" + std::to_wstring(GetCurrentProcessId()) + L".prn";
    DeleteFileW(port_.c_str());
    DRIVER_INFO_3W driver = {};
    driver.cVersion = 3;
    driver.pName = const_cast<wchar_t*>(L"Wine PostScript Driver");
    driver.pDriverPath = const_cast<wchar_t*>(L"wineps.drv");
    driver.pDataFile = const_cast<wchar_t*>(L"wineps.drv");
    driver.pConfigFile = const_cast<wchar_t*>(L"wineps.drv");
    AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&driver), APD_COPY_NEW_FILES);
    PRINTER_INFO_2W printer = {};
    printer.pPrinterName = const_cast<wchar_t*>(kTestPrinter);
    printer.pPortName = port_.data();
    printer.pDriverName = driver.pName;
    printer.pPrintProcessor = const_cast<wchar_t*>(L"WinPrint");
    printer.pDatatype = const_cast<wchar_t*>(L"RAW");
    printer_ = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&printer));
    if (printer_ == nullptr) {
      const std::string error = std::to_string(GetLastError());
      ROLLFWD_SKIP_UNLESS_CI("cannot add a printer with Wine's PostScript driver here (error " + error + ")");
    }
  }
  void TearDown() override {
    if (printer_ != nullptr) {
      DeletePrinter(printer_);
      ClosePrinter(printer_);
    }
    DeleteFileW(port_.c_str());
  }

  std::wstring port_;
  HANDLE printer_ = nullptr;
};

TEST_F(TestPrinter, ARawDocumentReachesThePrinterByteForByte) {
  // Every byte value, the labels' line ends and form feed, and more than
  // the spooler takes in one write.
  std::string document;
  for (int i = 0; i < 256; ++i) document.push_back(static_cast<char>(i));
  document += "JOHN SMITH\r\n123 MAIN ST\r\n\f";
  for (int i = 0; i < 150000; ++i) document.push_back(static_cast<char>('A' + i % 26));
  WindowsSpooler spooler;
  ASSERT_TRUE(succeeded(spooler.open(kTestPrinter, L"labels")));
  EXPECT_TRUE(spooler.isOpen());
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(document.data());
  ASSERT_TRUE(succeeded(spooler.write(bytes, 300)));
  ASSERT_TRUE(succeeded(spooler.write(bytes + 300, document.size() - 300)));
  ASSERT_TRUE(succeeded(spooler.close()));
  EXPECT_FALSE(spooler.isOpen());
  std::string printed = printedBytes(port_);
  EXPECT_EQ(printed.size(), document.size());
  EXPECT_TRUE(printed == document) << "the printed bytes differ";
}

// The labels output of LPT1 and PRN prints on the default printer when it
// is closed, or when it goes out of scope unclosed.
TEST_F(TestPrinter, LabelsGoToTheDefaultPrinter) {
  ASSERT_TRUE(SetDefaultPrinterW(kTestPrinter));
  const std::string labels = "JOHN SMITH\r\n\f";
  std::unique_ptr<OutputFile> file;
  Status status = openPrinterOutput(file);
  ASSERT_TRUE(status.ok()) << status.message;
  ASSERT_TRUE(file->write(reinterpret_cast<const uint8_t*>(labels.data()), labels.size()).ok());
  EXPECT_EQ(fileBytes(port_), "<absent>") << "printed before the labels were all written";
  status = file->close();
  EXPECT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(printedBytes(port_), labels);

  DeleteFileW(port_.c_str());
  ASSERT_TRUE(openPrinterOutput(file).ok());
  ASSERT_TRUE(file->write(reinterpret_cast<const uint8_t*>("ROW\r\n"), 5).ok());
  file.reset();
  EXPECT_EQ(printedBytes(port_), "ROW\r\n");
}

// A document never closed is dropped, not printed; a printer takes one
// document of the spooler at a time.
TEST_F(TestPrinter, ADocumentLeftOpenIsDropped) {
  {
    WindowsSpooler spooler;
    ASSERT_TRUE(succeeded(spooler.open(kTestPrinter, L"labels")));
    ASSERT_TRUE(spooler.write(reinterpret_cast<const uint8_t*>("LOST"), 4).ok());
  }
  EXPECT_EQ(fileBytes(port_), "<absent>");
  WindowsSpooler spooler;
  ASSERT_TRUE(succeeded(spooler.open(kTestPrinter, L"labels")));
  EXPECT_FALSE(spooler.open(kTestPrinter, L"labels").ok()) << "a second document while one is open";
  ASSERT_TRUE(spooler.write(reinterpret_cast<const uint8_t*>("KEPT"), 4).ok());
  ASSERT_TRUE(spooler.close().ok());
  EXPECT_EQ(printedBytes(port_), "KEPT");
}

int writePrinterCalls = 0;
BOOL WINAPI printerStoppingAtTheSecondWrite(HANDLE printer, LPVOID data, DWORD n, LPDWORD written) {
  if (++writePrinterCalls == 2) {
    SetLastError(ERROR_OUT_OF_PAPER);
    return FALSE;
  }
  return WritePrinter(printer, data, n, written);
}
// Wine's spooler keeps a document aborted and prints what it had taken, as
// a spooler that ignores the abort would: this one stands in for the
// system's, which drops the document, and is seen to be asked.
int abortedDocuments = 0;
BOOL WINAPI abortCounted(HANDLE printer) {
  ++abortedDocuments;
  return AbortPrinter(printer);
}

// A printer that stops taking the labels part-way: the document is
// aborted, not printed cut short, and the reason is the system's.
TEST_F(TestPrinter, ADocumentThePrinterStopsTakingIsAborted) {
  const std::string document(150000, 'L');
  WindowsSpooler spooler;
  ASSERT_TRUE(succeeded(spooler.open(kTestPrinter, L"labels")));
  ASSERT_TRUE(spooler.write(reinterpret_cast<const uint8_t*>(document.data()), document.size()).ok());
  writePrinterCalls = 0;
  abortedDocuments = 0;
  windowsCalls().writePrinter = printerStoppingAtTheSecondWrite;
  windowsCalls().abortPrinter = abortCounted;
  Status status = spooler.close();
  windowsCalls() = WindowsCalls{};
  EXPECT_EQ(writePrinterCalls, 2);
  EXPECT_EQ(abortedDocuments, 1);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.errorNumber, ERROR_OUT_OF_PAPER);
  EXPECT_EQ(status.message.rfind("rollfwd test printer: ", 0), 0u) << status.message;
  EXPECT_FALSE(spooler.isOpen());

  // A document that goes whole is never aborted.
  ASSERT_TRUE(succeeded(spooler.open(kTestPrinter, L"labels")));
  ASSERT_TRUE(spooler.write(reinterpret_cast<const uint8_t*>(document.data()), document.size()).ok());
  windowsCalls().abortPrinter = abortCounted;
  EXPECT_TRUE(succeeded(spooler.close()));
  windowsCalls() = WindowsCalls{};
  EXPECT_EQ(abortedDocuments, 1);
}

}  // namespace
}  // namespace rollfwd
