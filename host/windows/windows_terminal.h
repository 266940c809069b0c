// The console on a Windows host. The screen model is shown in the console's
// screen buffer itself: cells written with their attributes (a PC text
// attribute is a console attribute), code page 437 characters as Unicode,
// only the cells that changed. Scrolls and blanks move the buffer's own rows,
// so text that stood there before the program started moves with them.
// Keys come from standard input (windows_keys.h). Without a console the
// program runs in line mode: messages go to standard error as plain lines.
#pragma once

#include <cstdint>
#include <string>

#include "host/native_host.h"
#include "host/windows/windows_keys.h"

namespace rollfwd {

class WindowsTerminal : public HostTerminal {
 public:
  // Opens the console's active screen buffer (CONOUT$, whatever standard
  // output is); when the process has no console, hasScreen() is false from
  // then on. The model's 25 rows stand on the bottom 25 rows of the
  // console window as it is now. When standard input is the console, its
  // keys are read unseen and one at a time from here to finish() (or to an
  // interruption, which puts the mode back).
  WindowsTerminal();
  // Calls finish().
  ~WindowsTerminal() override;
  WindowsTerminal(const WindowsTerminal&) = delete;
  WindowsTerminal& operator=(const WindowsTerminal&) = delete;

  bool hasScreen() override;
  // The console's cursor row in model rows: 0 above the model's rows, 25
  // or more below the window.
  int cursorRow() override;
  // Writes the line and a line feed to standard error, control characters
  // shown as their glyphs, as on every host; after the first write that
  // fails, no more lines are written.
  void logLine(const char* text) override;
  // Keeps a reference to `screen`, which must outlive the next flush() or
  // finish(). Writes the changes at most every 50 ms; flush() writes them
  // now. Cells the program never touched are never written.
  void present(const Screen& screen) override;
  // A scroll of the whole screen is line feeds written on the model's
  // bottom row, so that the console scrolls as it does for text: its
  // window moves down over rows of the buffer below it, or at the buffer's
  // end the rows move up, and what leaves the top stays where the console
  // keeps it (a terminal's scroll-back under Wine). Where that cannot be
  // done the rows are moved by hand. Any other window scrolls within itself.
  void scroll(const Screen& before, int lines, int top, int left, int bottom, int right,
              uint8_t attribute) override;
  void flush() override;
  // Ctrl-C at the wait, as at any other moment, ends the program with
  // status 130, the keyboard's mode put back and the cursor parked as
  // finish() leaves them (see windows_interruption.h).
  int waitKey() override;
  // The console's own bell.
  void beep() override;

  // At exit and before the hand-over: writes what is pending, puts the
  // cursor at the start of the row below the program's lowest output (the
  // rows moving up one when that is past the buffer's end), and gives the
  // keyboard back its mode. The screen is not cleared. A second call does
  // nothing.
  void finish() override;
  // After finish(), when the program goes on after all (a hand-over that
  // failed): later output is shown, and the next finish() ends it again.
  void resume() override;

 private:
  void readBufferSize();
  void render();
  void paintRows(const Screen& screen, int first, int last);
  void writeRun(int row, int first, int last, const Cell* cells);
  void blankRows(int first, int last, int left, int right, uint8_t attribute);
  void shiftShown(int lines, int top, int left, int bottom, int right, uint8_t attribute);
  void armFarewell();
  int parkingRow() const;

  void* output_ = nullptr;  // the console screen buffer (a HANDLE); null when absent
  // Buffer row of model row 0: the window's bottom row less 24. Negative
  // when the buffer has fewer rows above: those model rows are not shown.
  int top_ = 0;
  int bufferRows_ = kScreenRows;
  int bufferColumns_ = kScreenColumns;
  const Screen* screen_ = nullptr;
  ScreenCells shown_ = untouchedCells();
  int lowestUsedRow_ = -1;
  int armedParkingRow_ = -1;
  int cursorRowShown_ = -1;  // buffer row and column; -1 when not known
  int cursorColumnShown_ = -1;
  bool wroteAnything_ = false;
  bool finished_ = false;
  bool logBroken_ = false;
  int64_t lastWriteNanoseconds_ = 0;
  WindowsKeys keys_;
};

}  // namespace rollfwd
