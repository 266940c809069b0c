// Runs a command and reports its wall time and peak memory:
//
//   bench_measure REPORT COMMAND [ARGUMENTS...]
//
// REPORT receives one line: the wall time in seconds, the largest resident
// set of the command (and of any process it waited for) in KiB, its exit
// status (128 + the signal when a signal ended it) and the user CPU time in
// seconds of the command and what it waited for. The command inherits
// the standard streams. The exit status is the command's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REPORT COMMAND [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  auto started = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 2;
    }
  }
  std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
  int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  double user = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  std::fprintf(report, "%.6f %ld %d %.6f\n", wall.count(), usage.ru_maxrss, exitStatus, user);
  std::fclose(report);
  return exitStatus;
}
