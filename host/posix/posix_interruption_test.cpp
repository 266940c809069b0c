#include "host/posix/posix_interruption.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace rollfwd {
namespace {

// Runs `body` in a child and returns what it wrote to the descriptor it is
// given, with its exit status (128 + the signal when killed) after a blank.
template <typename Body>
std::string inChild(Body body) {
  int results[2];
  if (::pipe(results) != 0) return "no pipe";
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(results[0]);
    ::signal(SIGPIPE, SIG_DFL);
    body(results[1]);
    ::_exit(0);
  }
  ::close(results[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(results[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return text + " " + std::to_string(code);
}

void put(int fd, const std::string& text) {
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
}

// Whether SIGPIPE is ignored in a program started with posix_spawn with the
// attributes signalsAsGivenForSpawn sets ("ignored", "default").
std::string spawnedPipeSignal() {
  int output[2];
  if (::pipe(output) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (signalsAsGivenForSpawn(&attributes) != 0) return "attributes failed";
  char program[] = "/bin/cat", status[] = "/proc/self/status";
  char* arguments[] = {program, status, nullptr};
  pid_t process = -1;
  int result = ::posix_spawn(&process, program, &actions, &attributes, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(output[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(output[0]);
  if (result != 0) return "not spawned";
  ::waitpid(process, nullptr, 0);
  size_t at = text.find("\nSigIgn:");
  if (at == std::string::npos) return "no SigIgn";
  unsigned long long mask = std::strtoull(text.c_str() + at + 8, nullptr, 16);
  return (mask & (1ull << (SIGPIPE - 1))) ? "ignored" : "default";
}

// A reader that went away makes a write fail with EPIPE; the program goes on.
TEST(Interruption, BrokenPipeIsAFailedWriteNotTheEnd) {
  EXPECT_EQ(inChild([](int results) {
              installInterruptionHandlers();
              int pipe[2];
              if (::pipe(pipe) != 0) ::_exit(1);
              ::close(pipe[0]);
              errno = 0;
              ssize_t n = ::write(pipe[1], "x", 1);
              put(results, n < 0 ? std::strerror(errno) : "written");
            }),
            std::string(std::strerror(EPIPE)) + " 0");
}

// The spooler, spawned, and the return program, executed, get SIGPIPE as
// the program was given it: at its default, or ignored when its parent
// ignored it.
TEST(Interruption, StartedProgramsGetSigpipeAsTheProgramWasGivenIt) {
  EXPECT_EQ(inChild([](int results) {
              installInterruptionHandlers();
              put(results, spawnedPipeSignal());
            }),
            "default 0");
  EXPECT_EQ(inChild([](int results) {
              ::signal(SIGPIPE, SIG_IGN);
              installInterruptionHandlers();
              put(results, spawnedPipeSignal());
            }),
            "ignored 0");
  // Attributes that set other signals to their default keep them.
  EXPECT_EQ(inChild([](int results) {
              installInterruptionHandlers();
              posix_spawnattr_t attributes;
              posix_spawnattr_init(&attributes);
              sigset_t defaults;
              sigemptyset(&defaults);
              sigaddset(&defaults, SIGUSR1);
              posix_spawnattr_setsigdefault(&attributes, &defaults);
              posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
              signalsAsGivenForSpawn(&attributes);
              short flags = 0;
              posix_spawnattr_getflags(&attributes, &flags);
              posix_spawnattr_getsigdefault(&attributes, &defaults);
              put(results, std::string((flags & POSIX_SPAWN_SETSIGMASK) ? "mask " : "") +
                               ((flags & POSIX_SPAWN_SETSIGDEF) ? "def " : "") +
                               (sigismember(&defaults, SIGPIPE) ? "pipe " : "") +
                               (sigismember(&defaults, SIGUSR1) ? "usr1" : ""));
            }),
            "mask def pipe usr1 0");
  // Around an exec, and ignored again when the exec failed.
  EXPECT_EQ(inChild([](int results) {
              installInterruptionHandlers();
              struct sigaction now = {};
              {
                SignalsAsGivenForExec given;
                ::sigaction(SIGPIPE, nullptr, &now);
                put(results, now.sa_handler == SIG_DFL ? "default " : "ignored ");
              }
              ::sigaction(SIGPIPE, nullptr, &now);
              put(results, now.sa_handler == SIG_IGN ? "ignored" : "default");
            }),
            "default ignored 0");
}

}  // namespace
}  // namespace rollfwd
