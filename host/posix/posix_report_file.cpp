/*
 * Opens a run's report for appending and writes its lines, optionally converting them to the
 * host's encoding first. Opening goes through a chain of checks on the descriptor already open,
 * and a report object is made only once all have passed. The text form wraps the plain one: it
 * converts the line and its endings, then hands them on, so writing, arming and syncing happen in
 * one place.
 */
#include "host/posix/posix_report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "host/interruptions_held.h"
#include "host/posix/posix_calls.h"
#include "host/posix/posix_encoding.h"
#include "host/posix/posix_error.h"
#include "host/posix/posix_file_system.h"
#include "host/posix/posix_interruption.h"
#include "host/posix/posix_shared_folders.h"

namespace rollfwd {
namespace {

// The text report's lines in the host's encoding.
class HostTextReportFile : public ReportFile {
 public:
  explicit HostTextReportFile(std::unique_ptr<ReportFile> file) : file_(std::move(file)) {}
  Status append(const char* text, size_t n) override {
    // Pure ASCII text is passed on as it stands, without a copy; other text is converted first, so
    // the byte count written may differ from `n`.
    if (isAsciiText(std::string_view(text, n))) return file_->append(text, n);
    std::string host;
    writeHostText(std::string_view(text, n), host);
    return file_->append(host.data(), host.size());
  }
  // The endings a stop would write go to the host's encoding too.
  Status appendWithEndings(const char* text, size_t n, const std::string* endings) override {
    std::string line = hostText(std::string_view(text, n));
    // Null is passed through, since it disarms the endings rather than arming empty ones.
    if (endings == nullptr) return file_->appendWithEndings(line.data(), line.size(), nullptr);
    const std::string hostEndings[3] = {hostText(endings[0]), hostText(endings[1]), hostText(endings[2])};
    return file_->appendWithEndings(line.data(), line.size(), hostEndings);
  }
  Status sync() override { return file_->sync(); }

 private:
  static std::string hostText(std::string_view text) {
    if (isAsciiText(text)) return std::string(text);
    std::string host;
    writeHostText(text, host);
    return host;
  }
  std::unique_ptr<ReportFile> file_;
};

}  // namespace

PosixReportFile::~PosixReportFile() {
  // Disarmed before the close: the descriptor's number may be reused at once, and an ending
  // written then would land in another file.
  armReportEnding(fd_, nullptr);
  ::close(fd_);
}

Status PosixReportFile::append(const char* text, size_t n) {
  int error = writeAll(fd_, reinterpret_cast<const uint8_t*>(text), n);
  return error == 0 ? okStatus() : posixError(error);
}

Status PosixReportFile::appendWithEndings(const char* text, size_t n, const std::string* endings) {
  InterruptionsHeld held;
  // A failed write does not stop the arming below; its status is returned once the endings are
  // set.
  Status appended = append(text, n);
  if (endings == nullptr) {
    armReportEnding(fd_, nullptr);
  } else {
    const char* texts[kReportEndingSignals] = {endings[0].c_str(), endings[1].c_str(), endings[2].c_str()};
    armReportEnding(fd_, texts);
  }
  return appended;
}

Status PosixReportFile::sync() { return posixCalls().fdatasync(fd_) == 0 ? okStatus() : lastPosixError(); }

Status openReportFile(const char* hostPath, std::unique_ptr<ReportFile>& file) {
  if (hostPath[0] == '\0') return posixError(ENOENT);
  const EntryAt at{AT_FDCWD, hostPath};
  // O_NONBLOCK keeps the open from waiting for a FIFO's reader, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // Created only where nothing stands, a link not even dangling; a link is
  // then followed as returns are, or refused. Another user's file in a
  // shared folder is not written.
  struct stat st;
  int fd = openFollowingSafely(at, kFlags, st, O_CREAT);
  if (fd < 0) {
    // A FIFO without a reader refuses a non-blocking writer: it is no file.
    return errno == ENXIO ? failure(StatusCode::kNotAFile) : lastPosixError();
  }
  // A FIFO that has a reader, or a device, does open, and is turned away here.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return failure(StatusCode::kNotAFile);
  }
  // Judged by the open descriptor, before anything is written.
  if (int error = refuseForeignFileOpen(fd, st, at.folder, at.name); error != 0) {
    ::close(fd);
    return posixError(error);
  }
  if (int error = makeBlocking(fd); error != 0) {
    ::close(fd);
    return posixError(error);
  }
  // From here the object owns the descriptor; each failure above closes it and leaves `file`
  // untouched.
  file = std::make_unique<PosixReportFile>(fd);
  return okStatus();
}

Status openTextReportFile(const char* hostPath, std::unique_ptr<ReportFile>& file) {
  std::unique_ptr<ReportFile> opened;
  Status status = openReportFile(hostPath, opened);
  if (status.ok()) file = std::make_unique<HostTextReportFile>(std::move(opened));
  return status;
}

}  // namespace rollfwd
