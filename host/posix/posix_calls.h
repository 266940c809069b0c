// The system calls of the POSIX host that its tests make fail inside the
// process, where the system itself cannot be made to (a file system without
// unnamed files or links, a share that refuses to rename an open file, a
// disk that fills, a sync that fails). Each points at the system's own
// call; only a test sets another, and puts the system's back after.
#pragma once

#include <sys/types.h>

namespace rollfwd {

struct PosixCalls {
  int (*openat)(int folder, const char* name, int flags, mode_t bits);
  int (*renameat2)(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);
  int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
  int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to);
  int (*unlinkat)(int folder, const char* name, int flags);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*syncfs)(int fd);
  ssize_t (*write)(int fd, const void* data, size_t n);
  int (*flock)(int fd, int operation);
  int (*access)(const char* path, int mode);
};

// The system's own calls.
PosixCalls systemPosixCalls();
// The calls the host makes now.
PosixCalls& posixCalls();

}  // namespace rollfwd
