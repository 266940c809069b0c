#include "host/posix_process.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/interruption.h"

namespace rollfwd {

Status PosixProcess::handOver(const char* path) {
  std::string host, resolved;
  if (!mapDosPath(path, host) || host.empty()) return hostFailure(ENOENT);
  // A blank in the program-name position and nothing else: the return
  // program starts with an empty command tail.
  char blank[] = " ";
  char* arguments[] = {blank, nullptr};
  int error;
  {
    // The return program gets SIGPIPE as this program was given it, not
    // ignored as this program has it.
    SignalsAsGivenForExec given;
    ::execv(host.c_str(), arguments);
    error = errno;
    if ((error == ENOENT || error == ENOTDIR) && resolver_.resolveExisting(host, resolved)) {
      ::execv(resolved.c_str(), arguments);
      error = errno;
    }
  }
  return hostFailure(error);
}

}  // namespace rollfwd
