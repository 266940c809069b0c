// One job of the print spooler's `lp` on a POSIX host, to its default
// destination: what the labels output LPT1 or PRN becomes. The labels are
// fed to lp's standard input; lp's own words on its standard error are the
// reason a job it refused is told with.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <string>

namespace rollfwd {

class PosixSpooler {
 public:
  PosixSpooler() = default;
  // A job still open is ended as finish() would end it.
  ~PosixSpooler();
  PosixSpooler(const PosixSpooler&) = delete;
  PosixSpooler& operator=(const PosixSpooler&) = delete;

  // Starts lp with a pipe to its standard input, whose writing end is
  // `input` (the caller's to close, before finish()). A queue that passes
  // jobs through a filter reading text gets the labels as UTF-8
  // (readsText()); a raw queue gets the bytes as they are. False, with
  // failureReason(), when lp cannot be started.
  bool start(int& input);
  bool isOpen() const { return process_ >= 0; }
  bool readsText() const { return readsText_; }
  // Waits for lp once its input is closed: true when it took the whole job
  // (`written`: every byte reached its pipe) and ended well; otherwise
  // failureReason() holds lp's first line of complaint, or the program's.
  bool finish(bool written);
  const std::string& failureReason() const { return reason_; }

 private:
  pid_t process_ = -1;
  FILE* errors_ = nullptr;  // lp's standard error
  bool readsText_ = false;
  std::string reason_;
};

}  // namespace rollfwd
