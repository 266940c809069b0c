/*
 * Carries out the steps of a labels run by handing the row and output held in RunState to the free
 * functions of the same names, and turns a failed outcome into screen messages and report facts.
 */
#include "run/labels_work.h"

namespace rollfwd {

void LabelsWork::gathering(const char* returnPath) {
  drawStatusBox(console_, "Processing:", returnPath, "", "", "");
}

Status LabelsWork::collectLabelData(RunState& run, const char* returnPath) {
  Status status = rollfwd::collectLabelData(fs_, *this, run.returnBytes.oldReturn, run.labelRow, returnPath);
  // The failure is only shown here; the status goes back so that gatherLabels can keep the first
  // one and still go on to emit the row.
  if (!status.ok()) showFailure(console_, kCannotOpenLabelsReturnMessage, returnPath, status);
  return status;
}

bool LabelsWork::labelsFailed(RunState& run, const LabelOutcome& outcome) {
  const char* message =
      outcome.result == LabelResult::kCannotOpen ? kCannotOpenLabelsMessage : "Cannot write LABELS file";
  showMessage(console_, message);
  const char* reason = hostReason(outcome.status);
  if (reason[0] != '\0') showMessage(console_, reason);
  run.report.facts.message = message;
  run.report.facts.reason = reason;
  // False whatever the failure, so that the callers' "kOk or labelsFailed" gives true on success
  // without coming here, and false once the messages are shown.
  return false;
}

bool LabelsWork::emitLabelRow(RunState& run) {
  LabelOutcome outcome = rollfwd::emitLabelRow(fs_, run.settings.layout, run.labelRow, run.labelOutput,
                                               run.settings.labelsOutputName);
  return outcome.result == LabelResult::kOk || labelsFailed(run, outcome);
}

bool LabelsWork::finishLabels(RunState& run) {
  LabelOutcome outcome = rollfwd::finishLabelRun(fs_, run.settings.layout, run.labelRow, run.labelOutput,
                                                 run.settings.labelsOutputName);
  return outcome.result == LabelResult::kOk || labelsFailed(run, outcome);
}

}  // namespace rollfwd
