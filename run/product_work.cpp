/*
 * Passes the run's label row, layout and output on to the label functions and turns conversions
 * down. For the row and the finish, any result other than kOk becomes false.
 */
#include "run/product_work.h"

#include "labels/labels.h"

namespace rollfwd {

// Reads and writes no file and ignores its arguments, so each call shows the message and gives the
// same status.
int ProductWork::convertReturn(RunState&, const char*, const char*) {
  showMessage(console_, "Conversion is not available in this build.");
  return 8;  // the new return was not written
}

void ProductWork::collectLabelData(RunState& run, const char* returnPath) {
  rollfwd::collectLabelData(fs_, console_, run.buffer, run.labelRow, returnPath);
}

bool ProductWork::emitLabelRow(RunState& run) {
  return rollfwd::emitLabelRow(fs_, console_, run.settings.layout, run.labelRow, run.labelOutput,
                               run.settings.labelsOutputName) == LabelResult::kOk;
}

bool ProductWork::finishLabels(RunState& run) {
  return rollfwd::finishLabelRun(fs_, console_, run.settings.layout, run.labelRow, run.labelOutput,
                                 run.settings.labelsOutputName) == LabelResult::kOk;
}

}  // namespace rollfwd
