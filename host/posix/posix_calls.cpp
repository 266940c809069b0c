#include "host/posix/posix_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace rollfwd {
namespace {

// openat takes its bits as a variable argument, which a pointer cannot hold.
int systemOpenat(int folder, const char* name, int flags, mode_t bits) { return ::openat(folder, name, flags, bits); }

}  // namespace

PosixCalls systemPosixCalls() {
  return PosixCalls{systemOpenat, ::renameat2, ::linkat,    ::renameat, ::unlinkat, ::fsync,
                    ::fdatasync,  ::syncfs,    ::write,     ::flock,    ::access};
}

PosixCalls& posixCalls() {
  static PosixCalls calls = systemPosixCalls();
  return calls;
}

}  // namespace rollfwd
