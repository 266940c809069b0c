// Begins a new return through the Windows host and is interrupted as the
// console would interrupt it: the console control handler's work runs on a
// thread of its own, as the system runs it, once "ready" is on standard
// output. With `held`, the interruption comes while an InterruptionsHeld
// lasts half a second, and "still here" shows that it waited for its end.
//
//   interrupted_writer NEWPATH [held]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "host/native_host.h"
#include "host/windows/windows_interruption.h"

namespace {

DWORD WINAPI interrupt(void*) {
  rollfwd::answerConsoleEvent(CTRL_BREAK_EVENT);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
