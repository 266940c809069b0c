#include "host/posix/posix_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/posix_interruption.h"

namespace rollfwd {
namespace {

constexpr int kEscapeSequenceWait = 25;  // ms between the bytes of one key

}  // namespace

int readByteWithin(int fd, int timeoutMilliseconds) {
  if (timeoutMilliseconds >= 0) {
    struct pollfd ready = {fd, POLLIN, 0};
    int n;
    while ((n = ::poll(&ready, 1, timeoutMilliseconds)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return -1;
  }
  unsigned char byte;
  ssize_t n;
  while ((n = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  return n == 1 ? byte : -1;
}

struct PosixKeys::SavedMode {
  struct termios mode;
};

PosixKeys::PosixKeys() = default;

PosixKeys::~PosixKeys() { finish(); }

// Keys are read one at a time and unseen for the whole run, as the PC reads
// them: typed ahead while the program works, they wait for the next key
// wait without showing. Ctrl-C still raises the interrupt, which ends the
// run at any moment; the handler then puts this mode back.
void PosixKeys::start() {
  if (!::isatty(0)) return;
  auto saved = std::make_unique<SavedMode>();
  if (::tcgetattr(0, &saved->mode) != 0) return;
  struct termios keys = saved->mode;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  keys.c_lflag |= ISIG;
  // Enter is a carriage return, as on the PC, even when typed ahead.
  keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  // Only the interrupt stays a signal. Quit would end the program with the
  // terminal left in this mode, and a stopped program gets the terminal back
  // from the shell in another: Ctrl-\ and Ctrl-Z are keys, as on the PC.
  keys.c_cc[VQUIT] = _POSIX_VDISABLE;
  keys.c_cc[VSUSP] = _POSIX_VDISABLE;
  armTerminalMode(0, &saved->mode);
  if (::tcsetattr(0, TCSANOW, &keys) != 0) {
    armTerminalMode(0, nullptr);
    return;
  }
  saved_ = std::move(saved);
}

void PosixKeys::finish() {
  if (!saved_) return;
  ::tcsetattr(0, TCSANOW, &saved_->mode);
  armTerminalMode(0, nullptr);
  saved_.reset();
}

void PosixKeys::keepTypedAhead(const std::string& keys) { typedAhead_ += keys; }

int PosixKeys::nextKeyByte(int timeoutMilliseconds) {
  if (!typedAhead_.empty()) {
    int byte = static_cast<unsigned char>(typedAhead_[0]);
    typedAhead_.erase(0, 1);
    return byte;
  }
  return readByteWithin(0, timeoutMilliseconds);
}

int PosixKeys::waitKey() {
  if (!::isatty(0)) {
    // Keys from a file or a pipe: a 0 byte introduces an extended key.
    int key = readByteWithin(0, -1);
    if (key < 0) return 0x1A;
    if (key == 0) readByteWithin(0, -1);
    return key;
  }
  int key = nextKeyByte(-1);
  if (key < 0) {
    key = 0x1A;
  } else if (key == 0x1B) {
    int next = nextKeyByte(kEscapeSequenceWait);
    if (next >= 0) {
      // A cursor or function key: consume the rest of its sequence.
      key = 0;
      if (next == '[') {
        int byte = nextKeyByte(kEscapeSequenceWait);
        if (byte == '[') {
          nextKeyByte(kEscapeSequenceWait);
        } else {
          for (int n = 0; byte >= 0 && (byte < 0x40 || byte > 0x7E) && n < 16; ++n) {
            byte = nextKeyByte(kEscapeSequenceWait);
          }
        }
      } else if (next == 'O') {
        nextKeyByte(kEscapeSequenceWait);
      }
    }
  } else if (key >= 0xC0) {
    // The rest of a UTF-8 character would otherwise answer the next waits.
    int following = key >= 0xF0 ? 3 : (key >= 0xE0 ? 2 : 1);
    for (int i = 0; i < following; ++i) {
      int byte = nextKeyByte(kEscapeSequenceWait);
      if (byte < 0) break;
      if ((byte & 0xC0) != 0x80) {
        typedAhead_.insert(typedAhead_.begin(), static_cast<char>(byte));
        break;
      }
    }
  }
  return key;
}

}  // namespace rollfwd
