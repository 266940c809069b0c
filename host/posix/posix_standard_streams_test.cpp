#include "host/posix/posix_standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace rollfwd {
namespace {

// What descriptor `fd` is, as one byte: 'n' /dev/null, 'p' a pipe, 'c'
// closed, '?' anything else; then 'r', 'w' or 'b' (both) for its access.
void describe(int fd, char (&what)[2]) {
  struct stat st, null;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fstat(fd, &st) != 0) {
    what[0] = 'c';
    what[1] = '-';
    return;
  }
  if (::stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev) {
    what[0] = 'n';
  } else {
    what[0] = S_ISFIFO(st.st_mode) ? 'p' : '?';
  }
  int access = flags & O_ACCMODE;
  what[1] = access == O_RDONLY ? 'r' : (access == O_WRONLY ? 'w' : 'b');
}

// In a child: `closed` of descriptors 0-2 closed (the others pipes), then
// openStandardStreams, then what each of 0-2 is and whether the next
// descriptor opened is 3.
std::string afterOpening(const bool (&closed)[3]) {
  int results[2];
  if (::pipe(results) != 0) return "no pipe";
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    int report = ::fcntl(results[1], F_DUPFD_CLOEXEC, 10);
    int spare[2];
    if (report < 0 || ::pipe(spare) != 0) ::_exit(1);
    for (int fd = 0; fd < 3; ++fd) {
      if (closed[fd]) {
        ::close(fd);
      } else {
        ::dup2(fd == 0 ? spare[0] : spare[1], fd);
      }
    }
    for (int fd = 3; fd < 10; ++fd) ::close(fd);
    openStandardStreams();
    char text[8];
    for (int fd = 0; fd < 3; ++fd) {
      char what[2];
      describe(fd, what);
      text[2 * fd] = what[0];
      text[2 * fd + 1] = what[1];
    }
    int next = ::open("/dev/null", O_RDONLY);
    text[6] = next == 3 ? '3' : '!';
    ssize_t ignored = ::write(report, text, 7);
    (void)ignored;
    ::_exit(0);
  }
  ::close(results[1]);
  char text[8] = {};
  ssize_t n = ::read(results[0], text, 7);
  ::close(results[0]);
  ::waitpid(child, nullptr, 0);
  return n == 7 ? std::string(text, 7) : "no report";
}

// A closed standard descriptor is opened onto /dev/null (0 for reading, 1
// and 2 for writing), so that the first file the program opens never takes
// its number; one that is open is left as it is.
TEST(StandardStreams, ClosedOnesAreOpenedOntoTheNullDevice) {
  EXPECT_EQ(afterOpening({true, true, true}), "nrnwnw3");
  EXPECT_EQ(afterOpening({false, false, true}), "prpwnw3");
  EXPECT_EQ(afterOpening({true, false, false}), "nrpwpw3");
  EXPECT_EQ(afterOpening({false, true, false}), "prnwpw3");
  EXPECT_EQ(afterOpening({false, false, false}), "prpwpw3");
}

}  // namespace
}  // namespace rollfwd
