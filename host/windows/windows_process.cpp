#include "host/windows/windows_process.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/dos_names.h"
#include "host/native_host.h"
#include "host/windows/windows_error.h"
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

// The standard handles of a Windows program are valid or absent, never a
// number that the next file opened would take, so they need no care. A
// drive without its disk (A: most days) fails the call that looks at it,
// as on DOS, instead of asking the user in a window to insert one.
void prepareHostProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  installInterruptionHandlers();
}

namespace {

// An argument in code page 437. A folder of -A or -C whose name code page
// 437 cannot spell is given by its short name, which names it all the same,
// when it has one that can be spelt; otherwise it keeps question marks for
// the characters lacking, and the folder is noted as one whose name was lost.
std::string folderArgument(const wchar_t* argument) {
  std::string text;
  if (cp437FromWide(argument, text)) return text;
  text = cp437WithQuestionMarks(argument);
  const bool folderOption = argument[0] == L'-' && argument[1] != L'\0' &&
                            (argument[1] == L'A' || argument[1] == L'a' || argument[1] == L'C' || argument[1] == L'c');
  if (!folderOption) return text;
  const wchar_t* folder = argument + 2;
  std::wstring shortName(MAX_PATH, L'\0');
  DWORD length = GetShortPathNameW(folder, shortName.data(), static_cast<DWORD>(shortName.size()));
  std::string spelt;
  if (length > 0 && length < shortName.size()) {
    shortName.resize(length);
    if (cp437FromWide(shortName.c_str(), spelt)) return text.substr(0, 2) + spelt;
  }
  noteUnspeltFolder(text.c_str() + 2);
  return text;
}

}  // namespace

char** programArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // The system's own split must agree with the C runtime's, or the
  // arguments stay as the runtime gave them.
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return argv;
  }
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.assign(static_cast<size_t>(count), std::string());
  for (int i = 0; i < count; ++i) {
    texts[static_cast<size_t>(i)] = folderArgument(wide[i]);
  }
  LocalFree(wide);
  pointers.clear();
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers.data();
}

char** fileArguments(int& argc, char** argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.clear();
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    const size_t folderEnd = argument.find_last_of("\\/:");
    const std::string name = folderEnd == std::string::npos ? argument : argument.substr(folderEnd + 1);
    if (i == 0 || argument.empty() || argument[0] == '-' || name.find_first_of("*?") == std::string::npos) {
      texts.push_back(argument);
      continue;
    }
    const std::string folder = argument.substr(0, argument.size() - name.size());
    std::vector<std::string> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wideFromCp437(argument.c_str()).c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::string spelt;
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_HIDDEN |
                                        FILE_ATTRIBUTE_SYSTEM)) == 0 &&
            cp437FromWide(entry.cFileName, spelt)) {
          found.push_back(folder + spelt);
        }
      } while (FindNextFileW(search, &entry));
      FindClose(search);
    }
    std::sort(found.begin(), found.end());
    if (found.empty()) found.push_back(argument);
    texts.insert(texts.end(), found.begin(), found.end());
  }
  pointers.clear();
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(texts.size());
  return pointers.data();
}

Status WindowsProcess::checkProgram(const char* path) {
  if (path[0] == '\0' || namesDosDevice(path)) return windowsError(ERROR_FILE_NOT_FOUND);
  DWORD attributes = GetFileAttributesW(wideFromCp437(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastWindowsError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return windowsError(ERROR_ACCESS_DENIED);
  return okStatus();
}

Status WindowsProcess::handOver(const char* path) {
  if (path[0] == '\0' || namesDosDevice(path)) return windowsError(ERROR_FILE_NOT_FOUND);
  std::wstring program = wideFromCp437(path);
  // The command line the program reads is a single blank: its own name is
  // not there, and its command tail is empty, as the DOS exec gave it.
  std::wstring commandLine = L" ";
  std::wstring application = program;
  if (endsWithUpper(path, ".BAT") || endsWithUpper(path, ".CMD")) {
    // A batch file runs in the command interpreter: /c and its quoted path.
    if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) return lastWindowsError();
    wchar_t interpreter[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"ComSpec", interpreter, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
      UINT got = GetSystemDirectoryW(interpreter, MAX_PATH - 9);
      if (got == 0 || got >= MAX_PATH - 9) return lastWindowsError();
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
    return lastWindowsError();
  }
  CloseHandle(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(started.hProcess, &status);
  CloseHandle(started.hProcess);
  ExitProcess(status);
}

}  // namespace rollfwd
