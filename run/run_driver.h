// The program's entry: defaults, the command line or control file, one
// iteration per return, and the end of the run with its exit status or, in
// batch mode, the hand-over to the main tax program.
#pragma once

#include <cstdio>
#include <ctime>

#include "console/console.h"
#include "host/file_system.h"
#include "host/host_file_system.h"
#include "host/process.h"
#include "host/report_file.h"
#include "returns/convert_return.h"
#include "run/run_state.h"

namespace rollfwd {

// Shown with the new path when the new return cannot be created.
constexpr char kCannotOpenNewMessage[] = "Cannot open 1993 tax return:";
// Shown with the reason when the labels output cannot be opened.
constexpr char kCannotOpenLabelsMessage[] = "Cannot open LABELS file";

// Exit status of a labels run whose output cannot be opened or written.
constexpr int kAbnormalEndStatus = 3;
// Exit status when the return program cannot be started (-1 to the program).
constexpr int kHandOverFailedStatus = 255;

// What is done with each return of a conversion run. The driver owns the
// loop and the run's state; the work reads what it needs from `run` (the
// conversion level, the returns' bytes).
class ReturnWork {
 public:
  virtual ~ReturnWork() = default;
  // Once per return: 0 converted, 7 the old return cannot be read, 8 the
  // new return was not written.
  // A new return it wrote to wait for its name in a group commit is left
  // in run.unnamed, with the status it will have once it has its name.
  virtual int convertReturn(RunState& run, const char* oldPath, const char* newPath) = 0;
  // Gives a new return that waited in a group commit its name, once its
  // data is on the disk (`durable`); shows what failed, updates
  // waiting.facts and gives the return's status.
  virtual int nameWrittenReturn(RunState& run, WaitingReturn& waiting, const Status& durable) {
    (void)run;
    (void)durable;
    waiting.unnamed.file.reset();
    return waiting.status;
  }
};

// What is done with each return of a labels run. The work reads the label
// layout and the labels output name from `run` and keeps the label row and
// output in run.labelRow and run.labelOutput, which the driver prepares
// and closes.
class ReturnLabels {
 public:
  virtual ~ReturnLabels() = default;
  // Once per copy of each return: gathers the return's fields into the next
  // column of the label row; the failure shown, when the return cannot be
  // read.
  virtual Status collectLabelData(RunState& run, const char* returnPath) = 0;
  // Right after each collectLabelData: prints the row once it is full. False
  // when the labels output cannot be opened or written (message shown): the
  // run ends at once as an abnormal termination.
  virtual bool emitLabelRow(RunState& run) = 0;
  // End of a labels run: prints a partly filled row, ends a started page
  // with a form feed when page breaks are in use, closes the labels output.
  // False as for emitLabelRow.
  virtual bool finishLabels(RunState& run) = 0;
};

struct RunServices {
  // The files and folders, the search for returns and the report's files.
  HostFileSystem& fs;
  Console& console;
  Process& process;
  ReturnWork& work;
  ReturnLabels& labels;
  // Where the abnormal-end text goes (standard error in the program).
  std::FILE* errors;
  // When the run began, for the report.
  std::time_t startTime = 0;
};

// Runs the program on its arguments (argv[0] the program name; the others
// are upper-cased in place) with a fresh RunState. Returns the exit status:
// a check's status, the last conversion's, 3 for an abnormal end, or 255
// when the hand-over fails. A successful hand-over does not return.
int runDriver(int argc, char** argv, RunState& run, const RunServices& services);

}  // namespace rollfwd
