// The host the program was built for, as the rest of the program sees it:
// one header for every host, implemented by each host's room (the process
// in <host>_process, hostPathOf in <host>_paths, the factories in
// <host>_host, under host/posix/ and host/windows/), the room chosen by the
// build. main() and the tools reach the host only through these.
#pragma once

#include <memory>
#include <string>

#include "host/file_system.h"
#include "host/host_file_system.h"
#include "host/process.h"
#include "host/report_file.h"
#include "host/terminal.h"

namespace rollfwd {

// The terminal or console of the host, with what the end of a run needs.
class HostTerminal : public Terminal {
 public:
  // At exit and before the hand-over: shows what is pending, leaves the
  // cursor below the program's output and gives the keyboard back its mode.
  // A second call does nothing.
  virtual void finish() = 0;
  // After finish(), when the program goes on after all (a hand-over that
  // failed): later output is shown, and the next finish() ends it again.
  virtual void resume() = 0;
};

// First thing in main(), before anything is opened: makes the standard
// streams usable and installs the handlers that end the run on an
// interruption (Ctrl-C and the like), removing a half-written file.
void prepareHostProcess();

// The program's arguments as the program reads them, bytes of code page
// 437: on POSIX those given, read from the locale's encoding (long options,
// which name host paths, stay as typed); on Windows the command line as the
// system keeps it (in UTF-16) turned into code page 437, as DOS gave it,
// whatever the system's ANSI code page. A character without a code page 437
// byte becomes '?', which no file name holds. Lives for the rest of the
// program.
char** programArguments(int argc, char** argv);

// The file arguments of a tool with their wildcards expanded where no shell
// does it (Windows, as DOS programs did it themselves): an argument that
// does not begin with '-' and holds * or ? becomes the ordinary files it
// matches, in ascending order of their names; one that matches nothing
// stays as given. On POSIX the arguments as given. Updates argc; lives for
// the rest of the program.
char** fileArguments(int& argc, char** argv);
// A path of the program's (code page 437, as programArguments gives it) as
// the C library's file calls take it on this host.
std::string hostPathOf(const std::string& path);

std::unique_ptr<HostFileSystem> makeHostFileSystem();
std::unique_ptr<HostTerminal> makeHostTerminal();
// The hand-over to the return program at the end of a batch run.
std::unique_ptr<Process> makeHostProcess();

}  // namespace rollfwd
