// The work of a labels run per return: each copy of a return gathered into
// the label row (labels/labels.h), each full row printed, the last row and
// page finished at the end. This is where what the labels report becomes
// the processing box and the labels output's messages.
#pragma once

#include "console/console.h"
#include "host/file_system.h"
#include "host/host_file_system.h"
#include "labels/labels.h"
#include "run/run_driver.h"

namespace rollfwd {

class LabelsWork : public ReturnLabels, private LabelsReporter {
 public:
  LabelsWork(HostFileSystem& fs, Console& console) : fs_(fs), console_(console) {}

  Status collectLabelData(RunState& run, const char* returnPath) override;
  bool emitLabelRow(RunState& run) override;
  bool finishLabels(RunState& run) override;

 private:
  // The processing box.
  void gathering(const char* returnPath) override;
  // The labels output's failure: its message, then the spooler's or the
  // host's reason, both kept for the run's report.
  bool labelsFailed(RunState& run, const LabelOutcome& outcome);

  HostFileSystem& fs_;
  Console& console_;
};

}  // namespace rollfwd
