// rollfwd: carries 1992 return data into 1993 return files, or prints mailing
// labels from 1993 returns.
#include <cstdio>
#include <ctime>
#include <memory>

#include "console/console.h"
#include "host/native_host.h"
#include "run/conversion_work.h"
#include "run/labels_work.h"
#include "run/run_driver.h"

namespace {

// The return program gets the terminal as it was before this program ran.
class FinishingProcess : public rollfwd::Process {
 public:
  FinishingProcess(rollfwd::Process& process, rollfwd::HostTerminal& terminal)
      : process_(process), terminal_(terminal) {}
  rollfwd::Status handOver(const char* path) override {
    terminal_.finish();
    rollfwd::Status status = process_.handOver(path);
    // Still here: the messages that follow need the screen again.
    terminal_.resume();
    return status;
  }
  rollfwd::Status checkProgram(const char* path) override { return process_.checkProgram(path); }

 private:
  rollfwd::Process& process_;
  rollfwd::HostTerminal& terminal_;
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed 0, 1 or 2 would be taken by the
  // first file, and the log written into it.
  rollfwd::prepareHostProcess();
  std::unique_ptr<rollfwd::HostTerminal> terminal = rollfwd::makeHostTerminal();
  std::unique_ptr<rollfwd::HostFileSystem> fs = rollfwd::makeHostFileSystem();
  std::unique_ptr<rollfwd::Process> hostProcess = rollfwd::makeHostProcess();
  FinishingProcess process(*hostProcess, *terminal);
  rollfwd::Console console;
  console.terminal = terminal.get();
  rollfwd::ConversionWork work(*fs, console);
  rollfwd::LabelsWork labels(*fs, console);
  auto run = std::make_unique<rollfwd::RunState>();
  char** arguments = rollfwd::programArguments(argc, argv);
  int status = rollfwd::runDriver(argc, arguments, *run,
                                  {*fs, console, process, work, labels, stderr, std::time(nullptr)});
  terminal->finish();
  return status;
}
