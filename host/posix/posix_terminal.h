// The console on a POSIX host. The screen model is shown on the controlling
// terminal (/dev/tty), never on standard output: code page 437 becomes
// UTF-8, attributes become ANSI colours, and only the cells that changed are
// sent. Keys come from standard input (posix_keys.h). Without a controlling terminal the
// program runs in line mode: messages go to standard error as plain lines.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "host/native_host.h"
#include "host/posix/posix_keys.h"
#include "host/posix/posix_terminal_glyphs.h"

namespace rollfwd {

class PosixTerminal : public HostTerminal {
 public:
  // Opens the controlling terminal; when there is none (a script, CI, a
  // service, a session without one), hasScreen() is false from then on.
  // When standard input is a terminal, its keys are read unseen and one at a
  // time from here to finish() (or to an interrupt, which restores it).
  PosixTerminal();
  // Calls finish().
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  bool hasScreen() override;
  // Asks the terminal for its cursor (device status report, 200 ms at most).
  // The model's 25 rows stand on the terminal's bottom 25 rows, so a cursor
  // above them gives row 0; a terminal that does not answer gives row 24.
  int cursorRow() override;
  // Writes the line and a line feed to standard error. Control characters
  // (below 0x20, and 0x7F) are written as the screen shows them, their code
  // page 437 glyphs in UTF-8, so that a terminal showing the log obeys none;
  // every other byte goes as it is. After the first write that fails (the
  // reader went away, the disk is full) no more lines are written; a
  // non-blocking log that is full for now is waited for.
  void logLine(const char* text) override;
  // Keeps a reference to `screen`, which must outlive the next flush() or
  // finish(). Sends the changes at most every 50 ms; flush() sends them now.
  // The terminal's rows are taken to hold text of their own until the
  // program writes them: cells it never touched are never painted.
  void present(const Screen& screen) override;
  void scroll(const Screen& before, int lines, int top, int left, int bottom, int right,
              uint8_t attribute) override;
  void flush() override;
  // Ctrl-C at the wait, as at any other moment, raises the interrupt, which
  // ends the program with status 130.
  int waitKey() override;
  void beep() override;

  // At exit and before the hand-over: shows what is pending, puts the cursor
  // at the start of the row below the program's lowest output (scrolling
  // one line at the bottom), resets the colours and gives the keyboard back
  // its mode. The screen is not cleared. A second call does nothing.
  void finish() override;
  // After finish(), when the program goes on after all (a hand-over that
  // failed): later output is shown, and the next finish() ends it again.
  void resume() override;

 private:
  void armFarewell();
  int parkingRow() const;
  void followSize();
  void render();
  void paintRows(const Screen& screen, int first, int last);
  void paintCell(int terminalRow, int column, const Cell& cell);
  void setAttribute(uint8_t attribute);
  void moveTo(int terminalRow, int column);
  void writeOut();

  int tty_ = -1;
  int rows_ = kScreenRows;
  int columns_ = kScreenColumns;
  const Screen* screen_ = nullptr;
  // What the terminal shows of the model, as far as this program knows;
  // untouched cells show whatever the terminal held before.
  ScreenCells shown_ = untouchedCells();
  int cursorRowShown_ = -1;  // terminal row and column; -1 when not known
  int cursorColumnShown_ = -1;
  int attributeShown_ = -1;
  int lowestUsedRow_ = -1;
  bool wroteAnything_ = false;
  bool finished_ = false;
  bool logBroken_ = false;  // a write to the log failed: it is not written any more
  int64_t lastWriteNanoseconds_ = 0;
  std::string output_;
  std::string farewell_;     // what an interrupt writes, as last armed
  PosixKeys keys_;
  // What each byte is sent as, in the locale's character set.
  TerminalGlyphs glyphs_;
  bool lineDrawingStarted_ = false;
  bool lineDrawingShown_ = false;  // output_ ends in the line-drawing set
};

}  // namespace rollfwd
