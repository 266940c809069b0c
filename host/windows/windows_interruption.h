// How the program ends when the console reports Ctrl-C, Ctrl-Break or its
// window closing (or the session ending): the temporary file of the return
// being written is removed, the console is put back as it was, and the
// process exits with 130 (Ctrl-C and Ctrl-Break, as for SIGINT on POSIX) or
// 129 (the console went away, as for SIGHUP).
//
// Windows runs a console control handler on a thread of its own, so the
// handler takes the same lock as the code that arms and disarms the file:
// it waits while a hold (InterruptionsHeld) lasts and then sees either no
// file or one this process made and owns.
#pragma once

#include "host/interruptions_held.h"

namespace rollfwd {

// installInterruptionHandlers installs the console control handler.

// The temporary files of new returns not yet named, by their handles
// (opened with DELETE access): an interruption marks each for deletion, so
// that it goes when the process ends, wherever its folder is by then. Call
// with interruptions held, arming in the same hold as the file is made.
// False when kArmedFilesAtMost are armed already (the caller then must not
// keep the file). Several are armed at once while a group of new returns
// waits for its names.
constexpr int kArmedFilesAtMost = 1100;
bool armTemporaryHandle(void* handle);
// The file was named or removed, or its handle is about to be closed.
void disarmTemporaryHandle(void* handle);

// Called by the handler before the process ends, to put the console back:
// the keyboard's mode first, then the screen's cursor; nullptr forgets one.
// Each runs on the handler's thread.
void armKeyboardRestore(void (*restore)());
void armScreenRestore(void (*restore)());

// While it lives, a program this one started runs on the same console and
// this one waits for it: Ctrl-C and Ctrl-Break are the other program's to
// answer, and this one outlives them to end with that program's status.
class ChildProgramRunning {
 public:
  ChildProgramRunning();
  ~ChildProgramRunning();
  ChildProgramRunning(const ChildProgramRunning&) = delete;
  ChildProgramRunning& operator=(const ChildProgramRunning&) = delete;
};

// What the console control handler does with `event`, on the thread the
// system runs it on: for an interruption it waits for any hold to end,
// removes the armed file, restores the console and ends the process. It
// returns only for an event left to the system (false) or a Ctrl-C or
// Ctrl-Break left to a program this one waits for (true). Tests raise
// events through it where no console can deliver one.
bool answerConsoleEvent(unsigned long event);

// The exit status an interruption of this kind ends the program with
// (CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT...), or 0 for an event
// the program leaves to the system.
int interruptionStatus(unsigned long event);

}  // namespace rollfwd
