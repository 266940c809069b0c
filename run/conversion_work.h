// The work the program does per return: each old return becomes a new
// return (returns/convert_return.h), or, in labels mode, each return gives
// its labels (labels/labels.h). This is where what the conversion and the
// labels report becomes the screen's boxes and messages; a conversion's
// outcome goes back to the run, which shows it and reports it.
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

  // Converts at the converter's level, with the question and the
  // converting box or line on the screen.
  ReturnOutcome convertOnScreen(ReturnConverter& converter, const char* oldPath, const char* newPath,
                                bool batch) override;
  ReturnOutcome nameOnScreen(UnnamedReturn& unnamed, const Status& durable) override;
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

  FileSystem& fs_;
  LabelsDevice& labels_;
  Console& console_;
  bool batch_ = false;
};

}  // namespace rollfwd
