// The process on a POSIX host: its preparation and its arguments in code
// page 437 (prepareHostProcess, programArguments and fileArguments of
// host/native_host.h), and the hand-over: the return program replaces this
// process.
#pragma once

#include <string>

#include "host/posix/posix_paths.h"
#include "host/process.h"

namespace rollfwd {

class PosixProcess : public Process {
 public:
  // Resolves `path` as the user's own (drive C is the host root; the entry
  // spelled as given, or else the only one equal to it but for letter
  // case), checks it as checkProgram does and executes it with the
  // argument vector {" "}. The caller finishes the terminal and closes its
  // files first; this returns only when the program cannot be started.
  Status handOver(const char* path) override;
  // An ordinary file this user may run, found as handOver finds it, with
  // no link on its way and no file that the rule of shared folders
  // (host/posix/posix_shared_folders.h) refuses.
  Status checkProgram(const char* path) override;

 private:
  Status findProgram(const char* path, std::string& program);
  PathResolver resolver_;
};

}  // namespace rollfwd
