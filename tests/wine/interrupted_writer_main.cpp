// Begins a new return through the Windows host and is interrupted as the
// console would interrupt it: the console control handler's work runs on a
// thread of its own, as the system runs it, once "ready" is on standard
// output. With `held`, the interruption comes while an InterruptionsHeld
// lasts half a second, and "still here" shows that it waited for its end.
//
//   interrupted_writer NEWPATH [held]
//
// With --hand-over it stands in for rollfwd at its hand-over: prepared as
// rollfwd is, it shows its error mode ("error mode N"), hands over to
// PROGRAM, and is sent Ctrl-C while PROGRAM runs. Started so by itself (the
// hand-over gives no arguments, so ROLLFWD_RETURN_PROGRAM tells it), it
// stands in for the return program: shows its own error mode, lasts a
// second and ends with 42.
//
//   interrupted_writer --hand-over PROGRAM
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "host/native_host.h"
#include "host/windows/windows_interruption.h"
#include "host/windows/windows_process.h"

namespace {

DWORD WINAPI interrupt(void*) {
  rollfwd::answerConsoleEvent(CTRL_BREAK_EVENT);
  return 0;
}

DWORD WINAPI pressCtrlC(void*) {
  Sleep(300);
  rollfwd::answerConsoleEvent(CTRL_C_EVENT);
  return 0;
}

int handOver(const char* program) {
  rollfwd::prepareHostProcess();
  std::printf("error mode %u\n", GetErrorMode());
  std::fflush(stdout);
  SetEnvironmentVariableW(L"ROLLFWD_RETURN_PROGRAM", L"1");
  CloseHandle(CreateThread(nullptr, 0, pressCtrlC, nullptr, 0, nullptr));
  rollfwd::WindowsProcess process;
  process.handOver(program);
  std::printf("not handed over\n");
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (GetEnvironmentVariableW(L"ROLLFWD_RETURN_PROGRAM", nullptr, 0) != 0) {
    std::printf("return program error mode %u\n", GetErrorMode());
    std::fflush(stdout);
    Sleep(1000);
    return 42;
  }
  if (argc == 3 && std::strcmp(argv[1], "--hand-over") == 0) return handOver(argv[2]);
  if (argc < 2) return 2;
  const bool held = argc == 3 && std::strcmp(argv[2], "held") == 0;
  rollfwd::prepareHostProcess();
  std::unique_ptr<rollfwd::HostFileSystem> fs = rollfwd::makeHostFileSystem();
  std::unique_ptr<rollfwd::NewReturn> made;
  if (!fs->createNewReturn(argv[1], rollfwd::FileFacts{}, made).ok()) return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  if (held) {
    rollfwd::InterruptionsHeld hold;
    CloseHandle(CreateThread(nullptr, 0, interrupt, nullptr, 0, nullptr));
    Sleep(500);
    std::printf("still here\n");
    std::fflush(stdout);
  } else {
    CloseHandle(CreateThread(nullptr, 0, interrupt, nullptr, 0, nullptr));
  }
  Sleep(30000);
  return 0;
}
