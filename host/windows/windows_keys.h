// The keyboard on Windows: keys from standard input, as console key events
// read one at a time and unseen, or as bytes from a pipe or file. Each key
// is its code page 437 code; an extended key (function, cursor and editing
// keys, Alt with a letter) is 0, and from a pipe or file the byte after
// its 0 is read with it.
#pragma once

#include <string>

namespace rollfwd {

class WindowsKeys {
 public:
  WindowsKeys() = default;
  // Calls finish().
  ~WindowsKeys() { finish(); }
  WindowsKeys(const WindowsKeys&) = delete;
  WindowsKeys& operator=(const WindowsKeys&) = delete;

  // Takes standard input. When it is the console, its keys are read unseen
  // and one at a time from here to finish() (or to an interruption, which
  // puts the mode back): typed ahead while the program works, they wait in
  // the console's input buffer for the next key wait. Ctrl-C stays the
  // console's interrupt.
  void start();
  // The next key; 0x1A at the end of input.
  int waitKey();
  // Gives the console's input back the mode it had. A second call does
  // nothing.
  void finish();

 private:
  int keyFromConsole();
  int keyFromStream();

  void* input_ = nullptr;  // standard input (a HANDLE); null when absent
  bool inputIsConsole_ = false;
  bool started_ = false;
  unsigned long savedMode_ = 0;
  // Key codes read but not yet returned: the repeats of a held key.
  std::string pendingKeys_;
};

}  // namespace rollfwd
