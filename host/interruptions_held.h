// What both hosts give the program against an interruption (Ctrl-C, a
// stop signal, the console closing): handlers that remove the temporary
// file of the return being written, put the terminal back and end the
// process with the interruption's status, and a hold that keeps them from
// acting while a temporary file is being made or named.
#pragma once

namespace rollfwd {

// Installs the handlers; called once at the start of the program.
void installInterruptionHandlers();

// While it lives, an interruption is only noted; it is acted on when the
// last hold ends, so that a handler sees either no temporary file or one
// this process made and owns. Held around every temporary file's creation
// and naming, and cheap enough for that.
class InterruptionsHeld {
 public:
  InterruptionsHeld();
  ~InterruptionsHeld();
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
};

}  // namespace rollfwd
