// The work the program does per return: each old return becomes a new
// return (returns/convert_return.h), or, in labels mode, each return gives
// its labels (labels/labels.h). This is where what the conversion and the
// labels report becomes the screen's boxes and messages, and their outcomes
// the statuses of the run.
#pragma once

#include "console/console.h"
#include "host/file_system.h"
#include "labels/labels.h"
#include "returns/convert_return.h"
#include "run/run_driver.h"

namespace rollfwd {

class ConversionWork : public ReturnWork, private ConversionReporter, private LabelsReporter {
 public:
  ConversionWork(FileSystem& fs, LabelsDevice& labels, Console& console) : fs_(fs), labels_(labels), console_(console) {}

  // Converts with the run's level; 0, 7 or 8. With a report asked for,
  // counts what carried and tells run.report.facts how it ended.
  int convertReturn(RunState& run, const char* oldPath, const char* newPath) override;
  int nameWrittenReturn(RunState& run, WaitingReturn& waiting, const Status& durable) override;
  Status collectLabelData(RunState& run, const char* returnPath) override;
  bool emitLabelRow(RunState& run) override;
  bool finishLabels(RunState& run) override;

 private:
  // The overwrite box, the beep and the key; the skip box unless it is Y.
  bool mayReplace(const char* newPath) override;
  // The converting box of a batch run, "Converting..." and the path otherwise.
  void converting(const char* newPath) override;
  // The processing box.
  void gathering(const char* returnPath) override;
  // The labels output's failure: its message, then the spooler's or the
  // host's reason, both kept for the run's report.
  bool labelsFailed(RunState& run, const LabelOutcome& outcome);
  // The outcome's message and the report's facts; the return's status.
  int finishReturn(RunState& run, ConversionOutcome& outcome, const char* oldPath, const char* newPath,
                   ReturnFacts& facts);
  // "Cannot remove temporary file:" for each the host could not remove.
  void showLeftBehind();

  FileSystem& fs_;
  LabelsDevice& labels_;
  Console& console_;
  bool batch_ = false;
};

}  // namespace rollfwd
