#include "host/native_host.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "host/windows/windows_file_system.h"
#include "host/windows/windows_interruption.h"
#include "host/windows/windows_process.h"
#include "host/windows/windows_terminal.h"
#include "host/windows/windows_text.h"

namespace rollfwd {

// The standard handles of a Windows program are valid or absent, never a
// number that the next file opened would take, so they need no care. A
// drive without its disk (A: most days) fails the call that looks at it,
// as on DOS, instead of asking the user in a window to insert one.
void prepareHostProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  installInterruptionHandlers();
}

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
    texts[static_cast<size_t>(i)] = cp437WithQuestionMarks(wide[i]);
  }
  LocalFree(wide);
  pointers.clear();
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers.data();
}

// The C runtime takes the bytes as they are, as before.
std::string hostPathOf(const std::string& path) { return path; }

std::unique_ptr<HostFileSystem> makeHostFileSystem() { return std::make_unique<WindowsFileSystem>(); }

std::unique_ptr<HostTerminal> makeHostTerminal() { return std::make_unique<WindowsTerminal>(); }

std::unique_ptr<Process> makeHostProcess() { return std::make_unique<WindowsProcess>(); }

}  // namespace rollfwd
