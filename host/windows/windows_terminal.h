// The console on Windows. For now the line mode alone: messages go to
// standard error as plain lines and keys are read from standard input, as a
// batch run or a run with redirected streams uses them.
#pragma once

#include "host/native_host.h"

namespace rollfwd {

class WindowsTerminal : public HostTerminal {
 public:
  WindowsTerminal();
  ~WindowsTerminal() override;
  WindowsTerminal(const WindowsTerminal&) = delete;
  WindowsTerminal& operator=(const WindowsTerminal&) = delete;

  bool hasScreen() override;
  int cursorRow() override;
  void logLine(const char* text) override;
  void present(const Screen& screen) override;
  void scroll(const Screen& before, int lines, int top, int left, int bottom, int right,
              uint8_t attribute) override;
  void flush() override;
  // One byte of standard input a key; the end of input is 0x1A.
  int waitKey() override;
  void beep() override;
  void finish() override;
  void resume() override;

 private:
  bool finished_ = false;
};

}  // namespace rollfwd
