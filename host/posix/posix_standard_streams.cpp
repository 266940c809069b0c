#include "host/posix/posix_standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rollfwd {

void openStandardStreams() {
  // In order, so that the lowest free number, which open returns, is the
  // one being filled.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Not close-on-exec: the return program and the spooler get the same.
    int opened = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);
    if (opened < 0 || opened == fd) continue;
    ::dup2(opened, fd);
    ::close(opened);
  }
}

}  // namespace rollfwd
