// The labels output on a POSIX host: a buffered stream that owns its
// descriptor, written to a file, to the discard device, to a FIFO or a
// device, or to the print spooler's lp (posix_spooler.h).
#pragma once

#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/file_system.h"
#include "host/posix/posix_paths.h"
#include "host/posix/posix_spooler.h"

namespace rollfwd {

class PosixLabelsFile : public OutputFile {
 public:
  // Who reads what is written.
  enum class Reader {
    kFile,     // an ordinary file, or the discard device
    kPipe,     // a FIFO or a device: a reader that quits fails the write
    kSpooler,  // lp, through a pipe
  };
  // Takes `fd`, open for writing, into a buffered stream: closed in every
  // case. `spooler` is the job `fd` feeds, for kSpooler.
  static Status attach(int fd, Reader reader, std::unique_ptr<PosixSpooler> spooler, std::unique_ptr<OutputFile>& file);

  // Closes the stream still open, the result untold.
  ~PosixLabelsFile() override;
  PosixLabelsFile(const PosixLabelsFile&) = delete;
  PosixLabelsFile& operator=(const PosixLabelsFile&) = delete;

  // Code page 437 goes as UTF-8 to a spooler that reads text.
  Status write(const uint8_t* data, size_t n) override;
  // A spooler's failure is told in its own words.
  Status close() override;

 private:
  PosixLabelsFile(FILE* stream, Reader reader, std::unique_ptr<PosixSpooler> spooler);

  FILE* stream_;
  std::unique_ptr<char[]> buffer_;
  Reader reader_;
  std::unique_ptr<PosixSpooler> spooler_;
};

// "LPT1" and "PRN" (any case, with or without a colon) start the spooler's
// lp (default destination) and feed it; "NUL" discards; any other name is
// a file created or emptied (never through a link planted by another user),
// or a FIFO or device written to (opened write-only, as the shell would).
// A file is found through `resolver` as the user typed its name.
Status openLabelsFile(PathResolver& resolver, const char* name, std::unique_ptr<OutputFile>& file);

}  // namespace rollfwd
