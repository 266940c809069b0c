#include "host/windows/windows_interruption.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/windows/windows_scratch_test.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

TEST(WindowsInterruption, StatusesOfTheConsoleEvents) {
  struct Case {
    DWORD event;
    int status;
  } cases[] = {
      {CTRL_C_EVENT, 130},        {CTRL_BREAK_EVENT, 130},   {CTRL_CLOSE_EVENT, 129},
      {CTRL_LOGOFF_EVENT, 129},   {CTRL_SHUTDOWN_EVENT, 129}, {77, 0},
  };
  // 77 matches no case of the switch in interruptionStatus, so it shows the default: 0, an event
  // left to the system.
  for (const Case& c : cases) EXPECT_EQ(interruptionStatus(c.event), c.status) << c.event;
}

// The helper program beside this one, which begins a new return and is
// interrupted.
std::wstring helperProgram() {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  // The + 1 keeps the separator, so C:\bin\tests.exe gives C:\bin\interrupted_writer.exe.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"interrupted_writer.exe";
}

struct Interrupted {
  std::string output;
  DWORD status = 0;
};

// When the pipe or the process cannot be made, the result stays empty with status 0, which fails
// the test's comparison with 130.
Interrupted runHelper(const std::string& newPath, const wchar_t* mode) {
  Interrupted result;
  const std::wstring helper = helperProgram();
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
  // CreatePipe made both ends inheritable; only the write end is meant for the helper.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring commandLine = L"\"" + helper + L"\" \"" + wideFromCp437(newPath.c_str()) + L"\" " + mode;
  PROCESS_INFORMATION child;
  if (!CreateProcessW(helper.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child)) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return result;
  }
  // ReadFile reports the end of the pipe only when no write end is open, so with this copy kept
  // the loop below would not finish.
  CloseHandle(writeEnd);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) result.output.append(buffer, got);
  CloseHandle(readEnd);
  // The helper sleeps for 30 seconds unless the interruption ends it.
  if (WaitForSingleObject(child.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 1);
  // TerminateProcess does not wait for the process to be gone; the exit code is final only after
  // this second wait.
  WaitForSingleObject(child.hProcess, 5000);
  GetExitCodeProcess(child.hProcess, &result.status);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return result;
}

TEST(WindowsInterruption, CtrlBreakRemovesTheTemporaryFileAndEndsWith130) {
  ScratchFolder scratch;
  ASSERT_NE(GetFileAttributesW(helperProgram().c_str()), INVALID_FILE_ATTRIBUTES) << "no interrupted_writer.exe";
  Interrupted now = runHelper(scratch.at("NEW.R93"), L"");
  EXPECT_EQ(now.output, "ready\r\n");
  EXPECT_EQ(now.status, 130u);
  EXPECT_TRUE(scratch.names().empty());

  // An interruption while a hold lasts waits for its end.
  Interrupted held = runHelper(scratch.at("NEW.R93"), L"held");
  EXPECT_EQ(held.output, "ready\r\nstill here\r\n");
  EXPECT_EQ(held.status, 130u);
  EXPECT_TRUE(scratch.names().empty());
}

// While the return program runs, Ctrl-C is the return program's to answer:
// it must not end this program under it, whose status is the return
// program's. The return program starts with the system's error mode, not
// this program's quiet one, and a batch file (.BAT or .CMD) runs in the
// command interpreter.
TEST(WindowsInterruption, CtrlCWhileTheReturnProgramRunsIsTheReturnPrograms) {
  ScratchFolder scratch;
  ASSERT_NE(GetFileAttributesW(helperProgram().c_str()), INVALID_FILE_ATTRIBUTES) << "no interrupted_writer.exe";
  std::string helper;
  ASSERT_TRUE(cp437FromWide(helperProgram().c_str(), helper));
  scratch.write("TAX.CMD", "@echo batch ran\r\n@ping -n 2 127.0.0.1 >nul\r\n@exit 42\r\n");
  scratch.write("TAX.BAT", "@echo batch ran\r\n@ping -n 2 127.0.0.1 >nul\r\n@exit 42\r\n");
  struct Case {
    std::string program;
    std::string output;
  } cases[] = {
      // SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX is 32769.
      {helper, "error mode 32769\r\nreturn program error mode 0\r\n"},
      {scratch.at("TAX.CMD"), "error mode 32769\r\nbatch ran\r\n"},
      {scratch.at("TAX.BAT"), "error mode 32769\r\nbatch ran\r\n"},
  };
  for (const Case& c : cases) {
    Interrupted run = runHelper("--hand-over", wideFromCp437(("\"" + c.program + "\"").c_str()).c_str());
    EXPECT_EQ(run.output, c.output) << c.program;
    EXPECT_EQ(run.status, 42u) << c.program;
  }
}

}  // namespace
}  // namespace rollfwd
