#include "host/windows/windows_process.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/dos_names.h"
#include "host/windows/windows_interruption.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

bool endsWithUpper(const char* text, const char* ending) {
  size_t length = std::strlen(text), endingLength = std::strlen(ending);
  if (length < endingLength) return false;
  for (size_t i = 0; i < endingLength; ++i) {
    if (upperAscii(text[length - endingLength + i]) != ending[i]) return false;
  }
  return true;
}

}  // namespace

Status WindowsProcess::checkProgram(const char* path) {
  if (path[0] == '\0' || namesDosDevice(path)) return systemFailure(ERROR_FILE_NOT_FOUND);
  DWORD attributes = GetFileAttributesW(wideFromCp437(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return systemFailure(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return systemFailure(ERROR_ACCESS_DENIED);
  return okStatus();
}

Status WindowsProcess::handOver(const char* path) {
  if (path[0] == '\0' || namesDosDevice(path)) return systemFailure(ERROR_FILE_NOT_FOUND);
  std::wstring program = wideFromCp437(path);
  // The command line the program reads is a single blank: its own name is
  // not there, and its command tail is empty, as the DOS exec gave it.
  std::wstring commandLine = L" ";
  std::wstring application = program;
  if (endsWithUpper(path, ".BAT") || endsWithUpper(path, ".CMD")) {
    // A batch file runs in the command interpreter: /c and its quoted path.
    if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) return systemFailure(GetLastError());
    wchar_t interpreter[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"ComSpec", interpreter, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
      UINT got = GetSystemDirectoryW(interpreter, MAX_PATH - 9);
      if (got == 0 || got >= MAX_PATH - 9) return systemFailure(GetLastError());
      std::wcscat(interpreter, L"\\cmd.exe");
    }
    application = interpreter;
    commandLine = L"cmd /c \"" + program + L"\"";
  }
  std::fflush(nullptr);
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  std::memset(&started, 0, sizeof started);
  ChildProgramRunning running;
  // The standard handles are inherited: the program writes where this one
  // writes, on the same console. It gets the system's own error mode, not
  // this program's, which fails a missing disk quietly.
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_DEFAULT_ERROR_MODE,
                      nullptr, nullptr, &startup, &started)) {
    return systemFailure(GetLastError());
  }
  CloseHandle(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(started.hProcess, &status);
  CloseHandle(started.hProcess);
  ExitProcess(status);
}

}  // namespace rollfwd
