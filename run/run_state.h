// The single instances of one run, owned by the run driver and passed by
// reference to the command line parser and to the work done per return.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "labels/labels.h"
#include "returns/convert_return.h"
#include "returns/records.h"
#include "returns/return_converter.h"
#include "run/return_facts.h"
#include "run/run_report.h"
#include "run/run_settings.h"

namespace rollfwd {

// Room for a returns path, a backslash and a file pattern or name with its new
// extension, so that composed paths are never cut.
constexpr size_t kComposedPathSize = 2 * kPathFieldSize + kFileNameSize;

// The control file of a batch run, read whole at its start, and the line
// taken last.
struct ControlFile {
  ByteBuffer bytes;
  size_t next = 0;  // where the next line starts
  // Why the file could not be opened or read, if it could not: the host's
  // reason, or its words (a name that several files match in another
  // letter case).
  Status opened;
  char line[kControlLineLength + 1] = {};
};

// A line of the report that waits for a group commit to give the new
// returns written before it, or its own, their names: the lines keep the
// order of the run. A return's line waits with its status, which is the
// run's once the return is named.
struct WaitingLine {
  // The total ends the report, which is then made lasting.
  enum class Kind { kConversion, kLabels, kPassedOver, kRunEnd, kTotal };
  Kind kind = Kind::kConversion;
  // The return as the report names it, a name the search passed over, or
  // what ended the run.
  std::string name;
  // A conversion's facts; for a run's end its message, reason and status.
  ReturnFacts facts;
  Status gathered;        // a labels run's return: why it was not gathered
  UnnamedReturn unnamed;  // a conversion's new return, when it waits for its name
};

// Why a labels run ends at once, as the screen showed it, for the report.
struct LabelsFailure {
  const char* message = nullptr;
  std::string reason;
};

struct RunState {
  RunSettings settings;
  ControlFile controlFile;
  ReturnConverter converter;
  LabelRow labelRow;
  LabelOutput labelOutput;
  // Old returns path and old file pattern: the search of an interactive run.
  char searchPattern[kComposedPathSize] = {};
  // The return being worked on, as the search found it or as a control line
  // named it.
  char currentReturn[kFileNameSize] = {};
  char inputPath[kComposedPathSize] = {};
  char outputPath[kComposedPathSize] = {};
  // --report and --report-json, and what the work tells them of each return.
  RunReport report;
  // 0, 7 or 8: the status of the last conversion is the exit status.
  int lastStatus = 0;
  bool done = false;
  bool foldersNotSynced = false;  // a folder sync failed: the run is no success
  // Every line of the report since the first return whose new return
  // waits for its name, in order.
  std::vector<WaitingLine> waiting;
  size_t namesWaiting = 0;  // of those, the new returns that wait for their names
  LabelsFailure labelsFailure;
  // A folder sync of a group commit that failed, told at the end.
  Status folderSyncFailure;
};

}  // namespace rollfwd
