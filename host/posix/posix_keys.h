// The keyboard on a POSIX host: keys come from standard input, read unseen
// and one at a time while standard input is a terminal, a cursor or
// function key's sequence taken as one key.
#pragma once

#include <memory>
#include <string>

namespace rollfwd {

// A byte from `fd` within the timeout (-1 waits without end); -1 when none
// came or the input ended.
int readByteWithin(int fd, int timeoutMilliseconds);

class PosixKeys {
 public:
  PosixKeys();
  // Calls finish().
  ~PosixKeys();
  PosixKeys(const PosixKeys&) = delete;
  PosixKeys& operator=(const PosixKeys&) = delete;

  // When standard input is a terminal, sets it to give keys unseen and one
  // at a time until finish() (or an interrupt, which restores it).
  void start();
  // Gives standard input back its mode. A second call does nothing.
  void finish();
  // The next key: 0 for a cursor or function key, 0x1A at the end of the
  // input.
  int waitKey();
  // Keys read while waiting for something else (the terminal's cursor
  // report): they answer the next waits first.
  void keepTypedAhead(const std::string& keys);

 private:
  struct SavedMode;
  int nextKeyByte(int timeoutMilliseconds);

  std::unique_ptr<SavedMode> saved_;
  std::string typedAhead_;
};

}  // namespace rollfwd
