// The hand-over on a POSIX host: the return program replaces this process.
#pragma once

#include "host/host_paths.h"
#include "host/process.h"

namespace rollfwd {

class PosixProcess : public Process {
 public:
  // Resolves `path` like every file path (drive C is the host root, letter
  // case does not matter) and executes it with the argument vector {" "}.
  // The caller finishes the terminal and closes its files first; this
  // returns only when the program cannot be started.
  Status handOver(const char* path) override;

 private:
  PathResolver resolver_;
};

}  // namespace rollfwd
