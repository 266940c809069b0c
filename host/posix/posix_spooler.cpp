#include "host/posix/posix_spooler.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/posix/posix_interruption.h"

extern char** environ;

namespace rollfwd {
namespace {

void waitFor(pid_t process, int& status) {
  while (::waitpid(process, &status, 0) < 0 && errno == EINTR) {
  }
}

// The first line of what the spooler wrote to its standard error, trimmed.
std::string firstLine(FILE* stream) {
  std::string line;
  if (stream == nullptr || std::fseek(stream, 0, SEEK_SET) != 0) return line;
  for (int c = std::fgetc(stream); c != EOF && c != '\n'; c = std::fgetc(stream)) line.push_back(static_cast<char>(c));
  size_t start = line.find_first_not_of(" \t\r");
  size_t end = line.find_last_not_of(" \t\r");
  return start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
}

// Starts the spooler's program `arguments[0]`, found on the PATH, with the
// descriptors `actions` sets up. This program ignores SIGPIPE, which a spawn
// would hand on: the child gets the signals as this program was given them.
// The spawn's error number, or 0.
int spawnSpoolerProgram(posix_spawn_file_actions_t& actions, char* const* arguments, pid_t& process) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  signalsAsGivenForSpawn(&attributes);
  process = -1;
  int result = ::posix_spawnp(&process, arguments[0], &actions, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

// True when the spooler's default destination passes a job through a
// filter that reads text (any queue but a raw one, which CUPS describes as
// the "Local Raw Printer"). lpoptions tells; when it cannot, the labels go
// as they are, and lp says what is wrong.
bool defaultQueueReadsText() {
  FILE* out = std::tmpfile();
  if (out == nullptr) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ::fileno(out), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char program[] = "lpoptions";
  char* arguments[] = {program, nullptr};
  pid_t process;
  int result = spawnSpoolerProgram(actions, arguments, process);
  int status = 0;
  if (result == 0) waitFor(process, status);
  std::string options;
  if (result == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::fseek(out, 0, SEEK_SET) == 0) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) options.append(chunk, n);
  }
  std::fclose(out);
  return options.find("printer-make-and-model=") != std::string::npos &&
         options.find("printer-make-and-model='Local Raw Printer'") == std::string::npos;
}

}  // namespace

PosixSpooler::~PosixSpooler() {
  if (isOpen()) finish(false);
}

bool PosixSpooler::start(int& input) {
  reason_.clear();
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    reason_ = std::string("lp: ") + std::strerror(errno);
    return false;
  }
  FILE* errors = std::tmpfile();
  if (errors != nullptr) ::fcntl(::fileno(errors), F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errors != nullptr) posix_spawn_file_actions_adddup2(&actions, ::fileno(errors), 2);
  // A queue that reads text gets the labels as UTF-8, at 10 characters and
  // 6 lines an inch, each line on one printed line: a line padded with the
  // last label's gap beyond the page is cut at its edge, never wrapped onto
  // the next label. A raw queue gets the bytes as they are.
  const bool text = defaultQueueReadsText();
  char program[] = "lp";
  char option[] = "-o";
  char noWrap[] = "wrap=false", pitch[] = "cpi=10", spacing[] = "lpi=6";
  char* rawArguments[] = {program, nullptr};
  char* textArguments[] = {program, option, noWrap, option, pitch, option, spacing, nullptr};
  char** arguments = text ? textArguments : rawArguments;
  pid_t process;
  int result = spawnSpoolerProgram(actions, arguments, process);
  ::close(pipe[0]);
  if (result != 0) {
    ::close(pipe[1]);
    if (errors != nullptr) std::fclose(errors);
    reason_ = std::string("lp: ") + std::strerror(result);
    return false;
  }
  process_ = process;
  errors_ = errors;
  readsText_ = text;
  input = pipe[1];
  return true;
}

bool PosixSpooler::finish(bool written) {
  int status = 0;
  waitFor(process_, status);
  bool spoolerOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!spoolerOk) {
    reason_ = firstLine(errors_);
    if (reason_.empty()) reason_ = "lp failed";
  } else if (!written) {
    reason_ = "lp did not take all of the labels";
  }
  if (errors_ != nullptr) std::fclose(errors_);
  errors_ = nullptr;
  process_ = -1;
  readsText_ = false;
  return spoolerOk && written;
}

}  // namespace rollfwd
