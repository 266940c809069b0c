// rollfwd: carries 1992 return data into 1993 return files, or prints mailing
// labels from 1993 returns.
#include <cstdio>
#include <ctime>
#include <memory>

#include "console/console.h"
#include "host/interruption.h"
#include "host/posix_file_system.h"
#include "host/posix_process.h"
#include "host/posix_terminal.h"
#include "host/standard_streams.h"
#include "run/conversion_work.h"
#include "run/run_driver.h"

namespace {

// The return program gets the terminal as it was before this program ran.
class FinishingProcess : public rollfwd::Process {
 public:
  FinishingProcess(rollfwd::Process& process, rollfwd::PosixTerminal& terminal)
      : process_(process), terminal_(terminal) {}
  rollfwd::Status handOver(const char* path) override {
    terminal_.finish();
    rollfwd::Status status = process_.handOver(path);
    // Still here: the messages that follow need the screen again.
    terminal_.resume();
    return status;
  }

 private:
  rollfwd::Process& process_;
  rollfwd::PosixTerminal& terminal_;
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed 0, 1 or 2 would be taken by the
  // first file, and the log written into it.
  rollfwd::openStandardStreams();
  rollfwd::installInterruptionHandlers();
  rollfwd::PosixTerminal terminal;
  rollfwd::PosixFileSystem fs;
  rollfwd::PosixProcess posixProcess;
  FinishingProcess process(posixProcess, terminal);
  rollfwd::Console console;
  console.terminal = &terminal;
  rollfwd::ConversionWork work(fs, fs, console);
  auto run = std::make_unique<rollfwd::RunState>();
  int status = rollfwd::runDriver(argc, argv, *run, {fs, fs, console, process, work, stderr, &fs, std::time(nullptr)});
  terminal.finish();
  return status;
}
