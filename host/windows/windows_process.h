// The process on Windows: its preparation and its arguments in code page
// 437 (prepareHostProcess, programArguments and fileArguments of
// host/native_host.h), and the hand-over. Windows has no exec: the return
// program is started on the same console with an empty command tail, this
// program waits for it and then ends with its exit status, so that whoever
// started this program sees the return program's status as its own.
#pragma once

#include "host/process.h"

namespace rollfwd {

class WindowsProcess : public Process {
 public:
  // `path` is a Windows path as the program builds it (no search of PATH,
  // no extension added, as DOS's exec). A batch file (.BAT, .CMD) is run
  // by the command interpreter. Returns only when the program cannot be
  // started, with the system's reason.
  Status handOver(const char* path) override;
  // A file stands at `path` (no folder, no device name): what the system
  // can tell before it is asked to start it.
  Status checkProgram(const char* path) override;
};

}  // namespace rollfwd
