#include "host/windows/windows_file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/windows/windows_scratch_test.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

TEST(WindowsReport, AppendsWholeLinesAndRefusesWhatIsNoFile) {
  ScratchFolder scratch;
  scratch.write("OLD.LOG", "line of an earlier run\n");
  scratch.folder("FOLDER");
  WindowsFileSystem fs;
  std::unique_ptr<ReportFile> first, second, made;
  ASSERT_TRUE(fs.openReport(scratch.at("OLD.LOG").c_str(), first).ok());
  ASSERT_TRUE(fs.openReport(scratch.at("OLD.LOG").c_str(), second).ok());
  // Two runs at once: each line lands whole at the end, after the other's.
  ASSERT_TRUE(first->append("one\n", 4).ok());
  ASSERT_TRUE(second->append("two\n", 4).ok());
  ASSERT_TRUE(first->append("three\n", 6).ok());
  EXPECT_TRUE(first->sync().ok());
  // Each line ends with carriage return and line feed, as Notepad expects.
  EXPECT_EQ(scratch.read("OLD.LOG"), "line of an earlier run\none\r\ntwo\r\nthree\r\n");
  ASSERT_TRUE(fs.openReport(scratch.at("NEW.LOG").c_str(), made).ok());
  ASSERT_TRUE(made->append("x\n", 2).ok());
  EXPECT_EQ(scratch.read("NEW.LOG"), "x\r\n");
  for (const std::string& path : {scratch.at("FOLDER"), std::string("NUL"), std::string("COM1"), scratch.at("con.log")}) {
    std::unique_ptr<ReportFile> refused;
    EXPECT_EQ(fs.openReport(path.c_str(), refused).code, StatusCode::kNotAFile) << path;
    EXPECT_EQ(refused, nullptr);
  }
}

// A pipe named as the report or the labels output (a program listening at
// \\.\pipe\...) is no disk file: refused, nothing written into it.
TEST(WindowsReport, APipeIsNeitherTheReportNorTheLabelsFile) {
  const std::wstring name = L"\\\\.\\pipe\\rollfwd-report-" + std::to_wstring(GetCurrentProcessId());
  std::string path;
  ASSERT_TRUE(cp437FromWide(name.c_str(), path));
  WindowsFileSystem fs;
  for (const bool report : {true, false}) {
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096,
                                     0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    Status status;
    if (report) {
      std::unique_ptr<ReportFile> file;
      status = fs.openReport(path.c_str(), file);
      if (file != nullptr) file->append("line\n", 5);
    } else {
      std::unique_ptr<OutputFile> file;
      status = fs.openLabelsOutput(path.c_str(), file);
      if (file != nullptr) {
        file->write(reinterpret_cast<const uint8_t*>("LABEL\r\n"), 7);
        file->close();
      }
    }
    EXPECT_EQ(status.code, StatusCode::kNotAFile) << (report ? "report: " : "labels: ") << hostReason(status);
    char received[64];
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(server, received, sizeof received, &got, nullptr) && got > 0)
        << "written into the pipe: " << std::string(received, got);
    CloseHandle(server);
  }
}

}  // namespace
}  // namespace rollfwd
