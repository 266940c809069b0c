// What the console needs from the host: a place to show the screen model,
// the keyboard, and the bell. One implementation drives the controlling
// terminal (or plain lines on standard error when there is none); tests use
// in-memory doubles.
#pragma once

#include "host/screen.h"

namespace rollfwd {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // False when there is no controlling terminal: the model is then not shown,
  // and the lines handed to logLine go to standard error instead.
  virtual bool hasScreen() = 0;
  // Row of the terminal cursor in model rows (0-24; 24 or more when the
  // cursor stands at or below the bottom), read once at start-up.
  virtual int cursorRow() = 0;
  // A message, a usage-text line or a status box's title row, as plain text.
  // Ignored when hasScreen() is true.
  virtual void logLine(const char* text) = 0;
  // Bring the terminal up to date with the model (buffered; cheap to call).
  virtual void present(const Screen& screen) = 0;
  // The window of model rows top-bottom and columns left-right (within the
  // screen) is about to move up by `lines`, 1 to its height; the height
  // blanks it. New rows take `attribute`. `before` still holds the model as
  // it was, so the terminal can move its own rows the same way, text from
  // before the program started included.
  virtual void scroll(const Screen& before, int lines, int top, int left, int bottom, int right,
                      uint8_t attribute) = 0;
  // Write out everything buffered. Called before every key wait and at exit.
  virtual void flush() = 0;
  // Waits for one key and returns its first code (0-255); an extended key
  // returns 0 with the rest of its codes consumed; the end of input is 0x1A.
  virtual int waitKey() = 0;
  virtual void beep() = 0;
};

}  // namespace rollfwd
