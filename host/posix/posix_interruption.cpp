/*
 * Keeps in static storage what an interrupted run must undo or write, and carries it out before
 * exiting. The arm functions fill one shared state; the signal handler ends the program at once
 * or, while an InterruptionsHeld lives, notes the signal for the destructor of the outermost hold
 * to act on. Both ways lead to endInterrupted, which never returns. Apart from that, SIGPIPE is
 * ignored from the start and handed to started programs as this one received it.
 */
#include "host/posix/posix_interruption.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace rollfwd {
namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kPathCapacity = 4096;
constexpr size_t kFarewellCapacity = 64;
constexpr size_t kEndingCapacity = 2048;
constexpr int kReportSlots = 2;

// The descriptor doubles as the in-use mark: a negative one means a free slot. The texts carry no
// terminating NUL, so the lengths are needed, and a length of 0 means nothing is written for that
// signal.
struct ReportEnding {
  volatile sig_atomic_t fd = -1;
  char text[kReportEndingSignals][kEndingCapacity] = {};
  size_t length[kReportEndingSignals] = {};
};

// Written only with the signals held (or before the handlers exist), read
// only by the handler; the hold and the signal noted during it excepted.
struct InterruptionState {
  // A count rather than a flag, so that holds can nest.
  volatile sig_atomic_t holds = 0;
  volatile sig_atomic_t pendingSignal = 0;
  char temporaryPath[kPathCapacity] = {};
  volatile sig_atomic_t temporaryFolder = AT_FDCWD;
  volatile sig_atomic_t temporaryArmed = 0;
  struct termios terminalMode = {};
  volatile sig_atomic_t terminalFd = -1;
  char farewell[kFarewellCapacity] = {};
  volatile sig_atomic_t farewellFd = -1;
  ReportEnding reports[kReportSlots];
  // Set once at the start: SIGPIPE is ignored here, and whether whoever
  // started the program had it ignored already.
  bool pipeIgnoredHere = false;
  bool pipeGivenIgnored = false;
};

InterruptionState state;

sigset_t handledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kHandledSignals) sigaddset(&set, signal);
  return set;
}

// Leaves through _exit, so no destructors run and no stdio buffers are flushed, neither of which
// is allowed in a signal handler.
[[noreturn]] void endInterrupted(int signal) {
  if (state.temporaryArmed) ::unlinkat(state.temporaryFolder, state.temporaryPath, 0);
  if (state.terminalFd >= 0) ::tcsetattr(state.terminalFd, TCSANOW, &state.terminalMode);
  if (state.farewellFd >= 0) {
    ssize_t ignored = ::write(state.farewellFd, state.farewell, std::strlen(state.farewell));
    (void)ignored;
  }
  // Must match the order of the endings given to armReportEnding.
  const int which = signal == SIGINT ? 0 : signal == SIGTERM ? 1 : 2;
  for (ReportEnding& report : state.reports) {
    if (report.fd < 0 || report.length[which] == 0) continue;
    ssize_t ignored = ::write(report.fd, report.text[which], report.length[which]);
    (void)ignored;
    ::fdatasync(report.fd);
  }
  ::_exit(128 + signal);
}

void onInterruption(int signal) {
  if (state.holds > 0) {
    // The first signal noted decides the exit status: SIGINT followed by SIGTERM in one hold still
    // ends with 130.
    if (state.pendingSignal == 0) state.pendingSignal = signal;
    return;
  }
  endInterrupted(signal);
}

}  // namespace

void installInterruptionHandlers() {
  struct sigaction action = {};
  action.sa_handler = onInterruption;
  // Blocks all three signals while the handler runs, so a second one cannot interrupt the cleanup.
  action.sa_mask = handledSet();
  // A signal noted during a hold returns to the system call it came in.
  action.sa_flags = SA_RESTART;
  for (int signal : kHandledSignals) {
    struct sigaction previous = {};
    // A signal ignored by whoever started the program (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction given = {};
  if (::sigaction(SIGPIPE, &ignore, &given) == 0) {
    state.pipeIgnoredHere = true;
    state.pipeGivenIgnored = given.sa_handler == SIG_IGN;
  }
}

SignalsAsGivenForExec::SignalsAsGivenForExec() {
  // Leaves restored_ false, so the destructor changes nothing either.
  if (!state.pipeIgnoredHere || state.pipeGivenIgnored) return;
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  restored_ = ::sigaction(SIGPIPE, &fallback, nullptr) == 0;
}

SignalsAsGivenForExec::~SignalsAsGivenForExec() {
  if (!restored_) return;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

int signalsAsGivenForSpawn(posix_spawnattr_t* attributes) {
  if (!state.pipeIgnoredHere || state.pipeGivenIgnored) return 0;
  sigset_t defaults;
  short flags = 0;
  if (int error = ::posix_spawnattr_getsigdefault(attributes, &defaults)) return error;
  if (int error = ::posix_spawnattr_getflags(attributes, &flags)) return error;
  // Without the flag the set had no effect, so it starts empty; with it, the caller's own signals
  // are kept.
  if ((flags & POSIX_SPAWN_SETSIGDEF) == 0) sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (int error = ::posix_spawnattr_setsigdefault(attributes, &defaults)) return error;
  return ::posix_spawnattr_setflags(attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF));
}

InterruptionsHeld::InterruptionsHeld() {
  state.holds = state.holds + 1;
  // Keeps the compiler from moving writes to the guarded state ahead of the raised count; the
  // fence in the destructor does the same at the other end.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

InterruptionsHeld::~InterruptionsHeld() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.holds = state.holds - 1;
  // Only the outermost hold acts on a noted signal, once the state is complete again.
  if (state.holds == 0 && state.pendingSignal != 0) endInterrupted(state.pendingSignal);
}

bool armTemporaryFile(int folder, const char* name) {
  size_t length = std::strlen(name);
  // The terminating NUL needs room too: 4095 bytes fit, 4096 do not.
  if (length >= kPathCapacity) return false;
  std::memcpy(state.temporaryPath, name, length + 1);
  state.temporaryFolder = folder;
  state.temporaryArmed = 1;
  return true;
}

void disarmTemporaryFile() { state.temporaryArmed = 0; }

void armReportEnding(int fd, const char* const* endings) {
  InterruptionsHeld held;
  ReportEnding* slot = nullptr;
  for (ReportEnding& report : state.reports) {
    // A descriptor already armed keeps its slot, so arming it again replaces its endings.
    if (report.fd == fd) slot = &report;
  }
  if (endings == nullptr) {
    if (slot != nullptr) slot->fd = -1;
    return;
  }
  for (ReportEnding& report : state.reports) {
    if (slot == nullptr && report.fd < 0) slot = &report;
  }
  if (slot == nullptr) return;
  slot->fd = -1;
  for (int i = 0; i < kReportEndingSignals; ++i) {
    size_t length = std::strlen(endings[i]);
    // A length of 0 makes endInterrupted skip this ending; the other signals keep theirs.
    if (length >= kEndingCapacity) length = 0;
    std::memcpy(slot->text[i], endings[i], length);
    slot->length[i] = length;
  }
  slot->fd = fd;
}

void armTerminalMode(int fd, const struct termios* mode) {
  InterruptionsHeld held;
  if (mode == nullptr || fd < 0) {
    state.terminalFd = -1;
    return;
  }
  state.terminalMode = *mode;
  state.terminalFd = fd;
}

void armTerminalFarewell(int fd, const char* text) {
  InterruptionsHeld held;
  if (fd < 0 || text == nullptr) {
    state.farewellFd = -1;
    return;
  }
  size_t length = std::min(std::strlen(text), kFarewellCapacity - 1);
  std::memcpy(state.farewell, text, length);
  // The handler measures the text with strlen, so a cut one needs its NUL as well.
  state.farewell[length] = '\0';
  state.farewellFd = fd;
}

}  // namespace rollfwd
