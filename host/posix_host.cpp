#include "host/native_host.h"

#include "host/interruption.h"
#include "host/posix_file_system.h"
#include "host/posix_process.h"
#include "host/posix_terminal.h"
#include "host/standard_streams.h"

namespace rollfwd {

void prepareHostProcess() {
  // A closed 0, 1 or 2 would be taken by the first file opened, and the log
  // written into it.
  openStandardStreams();
  installInterruptionHandlers();
}

char** programArguments(int, char** argv) { return argv; }

// The shell has expanded them.
char** fileArguments(int&, char** argv) { return argv; }

std::unique_ptr<HostFileSystem> makeHostFileSystem() { return std::make_unique<PosixFileSystem>(); }

std::unique_ptr<HostTerminal> makeHostTerminal() { return std::make_unique<PosixTerminal>(); }

std::unique_ptr<Process> makeHostProcess() { return std::make_unique<PosixProcess>(); }

}  // namespace rollfwd
