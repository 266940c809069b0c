#include "host/posix/posix_labels_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "host/dos_names.h"
#include "host/posix/posix_encoding.h"
#include "host/posix/posix_error.h"
#include "host/posix/posix_file_system.h"
#include "host/posix/posix_shared_folders.h"

namespace rollfwd {
namespace {

// The stream's buffer: a page of labels goes out in a call or two.
constexpr size_t kStreamBufferSize = 64 * 1024;

// Runs `operation` with SIGPIPE held back, so that a spooler that quit makes
// writing fail with EPIPE instead of ending the program; a SIGPIPE raised
// meanwhile is taken off again.
template <typename Operation>
bool withoutBrokenPipeSignal(Operation operation) {
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigprocmask(SIG_BLOCK, &pipeSignal, &previous);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  bool result = operation();
  if (!wasPending) {
    struct timespec noWait = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

// A file created new, or the one standing at the name (in any letter case)
// emptied.
Status createLabelsFile(PathResolver& resolver, const std::string& host, std::unique_ptr<OutputFile>& file) {
  // Whether the file exists in any letter case is known from the listing of
  // its directory, so that an existing file is emptied, not joined by another.
  // The name is the user's: spelled exactly so, or the one entry equal to
  // it but for letter case.
  std::string resolved;
  if (!resolver.resolveForCreate(host, resolved, Spelling::kTyped)) {
    return resolver.ambiguous() ? hostFailure(StatusCode::kNotFound, kCaseTwinsReason) : posixError(ENOENT);
  }
  const EntryAt at = resolver.entryAt(resolved);
  if (int error = checkFolderLinks(at); error != 0) return posixError(error);
  int fd = ::openat(at.folder, at.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    resolver.noteAdded(resolved);
    return PosixLabelsFile::attach(fd, PosixLabelsFile::Reader::kFile, nullptr, file);
  }
  if (errno != EEXIST) return lastPosixError();
  struct stat st;
  if (Status opened = openOrdinary(at, O_RDWR, fd, st); !opened.ok()) return opened;
  // Another user's file in a shared folder is not written.
  int error = refuseForeignFileOpen(fd, st, at.folder, at.name);
  if (error == 0) error = !writable(st) ? EACCES : (::ftruncate(fd, 0) != 0 ? errno : makeBlocking(fd));
  if (error != 0) {
    ::close(fd);
    return posixError(error);
  }
  return PosixLabelsFile::attach(fd, PosixLabelsFile::Reader::kFile, nullptr, file);
}

}  // namespace

PosixLabelsFile::PosixLabelsFile(FILE* stream, Reader reader, std::unique_ptr<PosixSpooler> spooler)
    : stream_(stream),
      buffer_(std::make_unique<char[]>(kStreamBufferSize)),
      reader_(reader),
      spooler_(std::move(spooler)) {
  std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBufferSize);
  // One thread uses each stream: no locking per call.
  __fsetlocking(stream_, FSETLOCKING_BYCALLER);
}

Status PosixLabelsFile::attach(int fd, Reader reader, std::unique_ptr<PosixSpooler> spooler,
                               std::unique_ptr<OutputFile>& file) {
  FILE* stream = ::fdopen(fd, "w");
  if (stream == nullptr) {
    int error = errno;
    ::close(fd);
    return posixError(error);
  }
  file.reset(new PosixLabelsFile(stream, reader, std::move(spooler)));
  return okStatus();
}

PosixLabelsFile::~PosixLabelsFile() {
  if (stream_ != nullptr) close();
}

Status PosixLabelsFile::write(const uint8_t* data, size_t n) {
  if (stream_ == nullptr) return posixError(EBADF);
  int error = 0;
  // Code page 437 in UTF-8 for a spooler that reads text; line ends and
  // form feeds stay.
  std::string text;
  if (spooler_ != nullptr && spooler_->readsText() &&
      !isAsciiText(std::string_view(reinterpret_cast<const char*>(data), n))) {
    writeHostText(std::string_view(reinterpret_cast<const char*>(data), n), text, HostEncoding::kUtf8);
    data = reinterpret_cast<const uint8_t*>(text.data());
    n = text.size();
  }
  auto put = [&] {
    if (std::fwrite(data, 1, n, stream_) == n) return true;
    error = errno;
    return false;
  };
  bool written = reader_ != Reader::kFile ? withoutBrokenPipeSignal(put) : put();
  return written ? okStatus() : posixError(error != 0 ? error : EIO);
}

Status PosixLabelsFile::close() {
  if (stream_ == nullptr) return posixError(EBADF);
  FILE* stream = std::exchange(stream_, nullptr);
  int error = 0;
  auto end = [&] {
    if (std::fclose(stream) == 0) return true;
    error = errno;
    return false;
  };
  bool closed;
  if (reader_ == Reader::kPipe) {
    closed = withoutBrokenPipeSignal(end);
  } else if (reader_ == Reader::kFile) {
    closed = end();
  } else {
    closed = spooler_->finish(withoutBrokenPipeSignal(end));
    // The spooler's own words are its reason, whatever the pipe said.
    if (!closed) return Status{StatusCode::kIoError, error, spooler_->failureReason()};
  }
  return closed ? okStatus() : posixError(error != 0 ? error : EIO);
}

Status openLabelsFile(PathResolver& resolver, const char* name, std::unique_ptr<OutputFile>& file) {
  // Other device names are files here.
  const LabelsDeviceName device = labelsDeviceName(name);
  if (device == LabelsDeviceName::kPrinter) {
    auto spooler = std::make_unique<PosixSpooler>();
    int input = -1;
    if (!spooler->start(input)) return hostFailure(StatusCode::kIoError, spooler->failureReason());
    Status attached = PosixLabelsFile::attach(input, PosixLabelsFile::Reader::kSpooler, std::move(spooler), file);
    // A stream that cannot be had leaves the job with nothing to print.
    return attached.ok() ? attached : hostFailure(StatusCode::kIoError, std::string());
  }
  if (device == LabelsDeviceName::kDiscard) {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd < 0 ? lastPosixError() : PosixLabelsFile::attach(fd, PosixLabelsFile::Reader::kFile, nullptr, file);
  }
  // A FIFO or a device is written as any program writes to one: opened
  // write-only, waiting for its reader, and every byte must reach it.
  std::string host, resolved;
  if (!mapDosPath(name, host) || host.empty()) return posixError(ENOENT);
  struct stat st;
  if (resolver.resolveForCreate(host, resolved, Spelling::kTyped)) {
    const EntryAt at = resolver.entryAt(resolved);
    if (::fstatat(at.folder, at.name, &st, 0) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      int fd = openFollowingSafely(at, O_WRONLY | O_NOCTTY | O_CLOEXEC, st);
      if (fd < 0) return lastPosixError();
      if (int error = refuseForeignFileOpen(fd, st, at.folder, at.name); error != 0) {
        ::close(fd);
        return posixError(error);
      }
      return PosixLabelsFile::attach(fd, PosixLabelsFile::Reader::kPipe, nullptr, file);
    }
  }
  return createLabelsFile(resolver, host, file);
}

}  // namespace rollfwd
