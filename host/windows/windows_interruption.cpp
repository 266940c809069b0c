#include "host/windows/windows_interruption.h"

#include <windows.h>


namespace rollfwd {
namespace {

// Everything the handler reaches lives here, guarded by `lock`.
CRITICAL_SECTION lock;
bool lockReady = false;
HANDLE armed[kArmedFilesAtMost] = {};
int armedCount = 0;
void (*keyboardRestore)() = nullptr;
void (*screenRestore)() = nullptr;
LONG childRunning = 0;

BOOL WINAPI onConsoleEvent(DWORD event) { return answerConsoleEvent(event) ? TRUE : FALSE; }

}  // namespace

bool answerConsoleEvent(unsigned long event) {
  const int status = interruptionStatus(event);
  if (status == 0) return false;
  // Ctrl-C and Ctrl-Break reach every program on the console: while the
  // return program runs, they are its to answer.
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && InterlockedCompareExchange(&childRunning, 0, 0) != 0) {
    return true;
  }
  // Waits for a hold to end; the process then ends holding the lock, so
  // the main thread cannot arm a file meanwhile.
  if (lockReady) EnterCriticalSection(&lock);
  // Each removed when the process ends, which closes the handles.
  for (int i = 0; i < armedCount; ++i) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(armed[i], FileDispositionInfo, &disposition, sizeof disposition);
  }
  if (keyboardRestore != nullptr) keyboardRestore();
  if (screenRestore != nullptr) screenRestore();
  // Ended at once, as a signal ends a POSIX run: this is the handler's own
  // thread, and the main thread may hold a lock of the C runtime that an
  // orderly exit would wait for.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  return true;
}

int interruptionStatus(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return 130;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return 129;
    default: return 0;
  }
}

void installInterruptionHandlers() {
  if (!lockReady) {
    InitializeCriticalSection(&lock);
    lockReady = true;
  }
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptionsHeld::InterruptionsHeld() {
  if (lockReady) EnterCriticalSection(&lock);
}

InterruptionsHeld::~InterruptionsHeld() {
  if (lockReady) LeaveCriticalSection(&lock);
}

bool armTemporaryHandle(void* handle) {
  if (armedCount == kArmedFilesAtMost) return false;
  armed[armedCount++] = static_cast<HANDLE>(handle);
  return true;
}

void disarmTemporaryHandle(void* handle) {
  for (int i = 0; i < armedCount; ++i) {
    if (armed[i] != static_cast<HANDLE>(handle)) continue;
    armed[i] = armed[--armedCount];
    return;
  }
}

void armKeyboardRestore(void (*restore)()) {
  InterruptionsHeld held;
  keyboardRestore = restore;
}

void armScreenRestore(void (*restore)()) {
  InterruptionsHeld held;
  screenRestore = restore;
}

ChildProgramRunning::ChildProgramRunning() { InterlockedIncrement(&childRunning); }

ChildProgramRunning::~ChildProgramRunning() { InterlockedDecrement(&childRunning); }

}  // namespace rollfwd
