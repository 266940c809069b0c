#include "host/posix_process.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace rollfwd {

void PosixProcess::handOver(const char* path) {
  std::string host, resolved;
  if (!mapDosPath(path, host) || host.empty()) return;
  // A blank in the program-name position and nothing else: the return
  // program starts with an empty command tail.
  char blank[] = " ";
  char* arguments[] = {blank, nullptr};
  ::execv(host.c_str(), arguments);
  if ((errno == ENOENT || errno == ENOTDIR) && resolver_.resolveExisting(host, resolved)) {
    ::execv(resolved.c_str(), arguments);
  }
}

}  // namespace rollfwd
