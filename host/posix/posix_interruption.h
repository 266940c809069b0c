// How the program ends when SIGINT, SIGTERM or SIGHUP arrives: the temporary
// file of the return being written is removed, the terminal's keyboard mode
// is put back and the colours reset, and the process exits with 128 plus the
// signal number (130 for Ctrl-C).
//
// A signal handler can reach nothing but static storage, so what it needs is
// kept here, and only async-signal-safe calls (unlink, tcsetattr, write,
// _exit) touch it.
//
// SIGPIPE does not end the program: a reader of its log or of a labels FIFO
// that goes away makes the write fail with EPIPE, and the run goes on to its
// usual end (the sync of the folders, the hand-over).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <termios.h>

#include "host/interruptions_held.h"

namespace rollfwd {

// installInterruptionHandlers also ignores SIGPIPE.

// An ignored signal stays ignored across exec, so a program this one starts
// (the return program at the hand-over, the print spooler) would inherit
// the ignored SIGPIPE. It gets SIGPIPE as this program was given it instead:
// at its default, or ignored when whoever started this program ignored it.
// Both do nothing when installInterruptionHandlers has not run.
//
// For an exec: while it lives, SIGPIPE is as this program was given it;
// when it ends (the exec failed, the program goes on) it is ignored again.
class SignalsAsGivenForExec {
 public:
  SignalsAsGivenForExec();
  ~SignalsAsGivenForExec();
  SignalsAsGivenForExec(const SignalsAsGivenForExec&) = delete;
  SignalsAsGivenForExec& operator=(const SignalsAsGivenForExec&) = delete;

 private:
  bool restored_ = false;
};
// For posix_spawn: adds SIGPIPE to the signals that `attributes` (already
// initialised) set to their default in the new program, with the flag
// POSIX_SPAWN_SETSIGDEF, unless this program was given SIGPIPE ignored.
// 0, or the error number of the posix_spawnattr call that failed.
int signalsAsGivenForSpawn(posix_spawnattr_t* attributes);

// InterruptionsHeld holds the three signals back; holding costs no system
// call.

// The temporary file being written under a name, `name` in the folder open
// as `folder` (or AT_FDCWD and a whole path), removed if the program is
// interrupted; call with the signals held. False when the name is too long
// to be kept (the caller then must not create the file).
bool armTemporaryFile(int folder, const char* name);
// The file was renamed or removed: nothing to remove any more.
void disarmTemporaryFile();

// The stop signals in the order of a report's endings: SIGINT, SIGTERM,
// SIGHUP.
constexpr int kReportEndingSignals = 3;
// What the report open as `fd` (for appending) ends with if the program is
// interrupted from now on: endings[i] for the i-th signal above, each
// written whole in one write, then synced. Null forgets the report. At most
// two reports are armed at once; an ending longer than 2047 bytes is left
// out rather than cut. Call with the signals held.
void armReportEnding(int fd, const char* const* endings);

// The keyboard mode to put back on `fd` if the program is interrupted;
// nullptr forgets it. The mode is copied.
void armTerminalMode(int fd, const struct termios* mode);
// Text written to `fd` (the terminal being drawn on) if the program is
// interrupted, such as a colour reset and a line feed; -1 forgets it. At
// most 63 bytes are kept.
void armTerminalFarewell(int fd, const char* text);

}  // namespace rollfwd
