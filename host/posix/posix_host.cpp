#include "host/native_host.h"

#include <string>
#include <vector>

#include "host/posix/posix_encoding.h"
#include "host/posix/posix_interruption.h"
#include "host/posix/posix_file_system.h"
#include "host/posix/posix_process.h"
#include "host/posix/posix_terminal.h"
#include "host/posix/posix_standard_streams.h"

namespace rollfwd {

void prepareHostProcess() {
  // A closed 0, 1 or 2 would be taken by the first file opened, and the log
  // written into it.
  openStandardStreams();
  installInterruptionHandlers();
}

char** programArguments(int argc, char** argv) {
  // Read from the locale's encoding into code page 437, as DOS gave them; a
  // character the code page has not becomes '?', which no file name holds.
  // Long options (--report=PATH) name host paths and stay as typed.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.assign(static_cast<size_t>(argc), std::string());
  pointers.clear();
  for (int i = 0; i < argc; ++i) {
    std::string& text = texts[static_cast<size_t>(i)];
    if (std::string_view(argv[i]).starts_with("--")) {
      text = argv[i];
    } else {
      readHostText(argv[i], text);
    }
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers.data();
}

std::string hostPathOf(const std::string& path) {
  std::string host;
  writeHostText(path, host);
  return host;
}

// The shell has expanded them.
char** fileArguments(int&, char** argv) { return argv; }

std::unique_ptr<HostFileSystem> makeHostFileSystem() { return std::make_unique<PosixFileSystem>(); }

std::unique_ptr<HostTerminal> makeHostTerminal() { return std::make_unique<PosixTerminal>(); }

std::unique_ptr<Process> makeHostProcess() { return std::make_unique<PosixProcess>(); }

}  // namespace rollfwd
