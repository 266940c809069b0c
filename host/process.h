// Process services: the hand-over to another program in batch mode.
#pragma once

#include "host/status.h"

namespace rollfwd {

class Process {
 public:
  virtual ~Process() = default;
  // Replaces the running program by the program at the DOS-shaped `path`,
  // whose argument vector holds a single blank. Returns only on failure,
  // with the host's reason ("Permission denied").
  virtual Status handOver(const char* path) = 0;
  // Whether handOver could start the program at `path`: an ordinary file
  // that the user may run, found and reached as handOver finds it. Asked
  // before a batch run's first return; the reason as handOver gives it.
  virtual Status checkProgram(const char*) { return okStatus(); }
};

}  // namespace rollfwd
