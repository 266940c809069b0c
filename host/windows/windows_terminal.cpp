#include "host/windows/windows_terminal.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace rollfwd {

WindowsTerminal::WindowsTerminal() {
  // Keys are bytes as they come: no carriage return is dropped, no
  // Ctrl-Z taken for more than the key it is.
  _setmode(_fileno(stdin), _O_BINARY);
}

WindowsTerminal::~WindowsTerminal() { finish(); }

bool WindowsTerminal::hasScreen() { return false; }

int WindowsTerminal::cursorRow() { return kScreenRows - 1; }

void WindowsTerminal::logLine(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
}

void WindowsTerminal::present(const Screen&) {}

void WindowsTerminal::scroll(const Screen&, int, int, int, int, int, uint8_t) {}

void WindowsTerminal::flush() { std::fflush(stderr); }

int WindowsTerminal::waitKey() {
  flush();
  int key = std::fgetc(stdin);
  return key == EOF ? 0x1A : key;
}

void WindowsTerminal::beep() {}

void WindowsTerminal::finish() {
  if (finished_) return;
  finished_ = true;
  flush();
}

void WindowsTerminal::resume() { finished_ = false; }

}  // namespace rollfwd
