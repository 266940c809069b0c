#include "host/posix_process.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace rollfwd {

const char* PosixProcess::handOver(const char* path) {
  std::string host, resolved;
  if (!mapDosPath(path, host) || host.empty()) return std::strerror(ENOENT);
  // A blank in the program-name position and nothing else: the return
  // program starts with an empty command tail.
  char blank[] = " ";
  char* arguments[] = {blank, nullptr};
  ::execv(host.c_str(), arguments);
  int error = errno;
  if ((error == ENOENT || error == ENOTDIR) && resolver_.resolveExisting(host, resolved)) {
    ::execv(resolved.c_str(), arguments);
    error = errno;
  }
  return std::strerror(error);
}

}  // namespace rollfwd
