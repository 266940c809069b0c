#include "host/posix/posix_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/native_host.h"
#include "host/posix/posix_encoding.h"
#include "host/posix/posix_error.h"
#include "host/posix/posix_interruption.h"
#include "host/posix/posix_shared_folders.h"
#include "host/posix/posix_standard_streams.h"

namespace rollfwd {

void prepareHostProcess() {
  // A closed 0, 1 or 2 would be taken by the first file opened, and the log
  // written into it.
  openStandardStreams();
  installInterruptionHandlers();
}

char** programArguments(int argc, char** argv) {
  // Read from the locale's encoding into code page 437, as DOS gave them; a
  // character the code page has not becomes '?', which no file name holds.
  // Long options (--report=PATH) name host paths and stay as typed.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.assign(static_cast<size_t>(argc), std::string());
  pointers.clear();
  for (int i = 0; i < argc; ++i) {
    std::string& text = texts[static_cast<size_t>(i)];
    if (std::string_view(argv[i]).starts_with("--")) {
      text = argv[i];
    } else {
      readHostText(argv[i], text);
    }
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers.data();
}

// The shell has expanded them.
char** fileArguments(int&, char** argv) { return argv; }

Status PosixProcess::findProgram(const char* path, std::string& program) {
  std::string host;
  if (!mapDosPath(path, host) || host.empty()) return posixError(ENOENT);
  // The path as the user spelled it, or else the one entry equal to it but
  // for letter case.
  struct stat st;
  program = host;
  if (::stat(host.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return lastPosixError();
    std::string resolved;
    if (!resolver_.resolveExisting(host, resolved, Spelling::kTyped)) {
      return resolver_.ambiguous() ? hostFailure(StatusCode::kNotFound, kCaseTwinsReason) : posixError(ENOENT);
    }
    program = resolved;
  }
  // Reached through no link that another user planted in a shared folder,
  // and no file there of another user's: it would run as this user.
  if (int error = checkLinksOnPath(program); error != 0) return posixError(error);
  int fd = ::open(program.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return lastPosixError();
  int error = ::fstat(fd, &st) != 0 ? errno : 0;
  if (error == 0 && !S_ISREG(st.st_mode)) error = EACCES;
  if (error == 0) error = refuseForeignFileOpen(fd, st, AT_FDCWD, program.c_str());
  // Whether this user may run it, as the kernel decides at the start.
  if (error == 0 && ::faccessat(AT_FDCWD, program.c_str(), X_OK, AT_EACCESS) != 0) error = errno;
  ::close(fd);
  return error == 0 ? okStatus() : posixError(error);
}

Status PosixProcess::checkProgram(const char* path) {
  std::string program;
  return findProgram(path, program);
}

Status PosixProcess::handOver(const char* path) {
  std::string program;
  if (Status found = findProgram(path, program); !found.ok()) return found;
  // A blank in the program-name position and nothing else: the return
  // program starts with an empty command tail.
  char blank[] = " ";
  char* arguments[] = {blank, nullptr};
  int error;
  {
    // The return program gets SIGPIPE as this program was given it, not
    // ignored as this program has it.
    SignalsAsGivenForExec given;
    ::execv(program.c_str(), arguments);
    error = errno;
  }
  return posixError(error);
}

}  // namespace rollfwd
