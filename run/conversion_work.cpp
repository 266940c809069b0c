#include "run/conversion_work.h"

namespace rollfwd {

namespace {

constexpr char kOverwriteTitle[] = "A 1993 tax return already exists named:";
constexpr char kOverwriteBody2[] = "Press Y to RE-CONVERT and write over the existing file.";
constexpr char kOverwriteBody3[] = "Press any other key to skip this tax return.";
constexpr char kSkipTitle[] = "Skipping:";
constexpr char kConvertingTitle[] = "Converting:";
constexpr char kConvertingMessage[] = "Converting...";
constexpr uint8_t kConvertingPathColumn = 15;

}  // namespace

ReturnOutcome ConversionWork::convertOnScreen(ReturnConverter& converter, const char* oldPath, const char* newPath,
                                              bool batch) {
  batch_ = batch;
  // New returns are named a batch at a time where the host can: one wait
  // for the disk for many returns.
  const bool groupCommit = fs_.groupCommitRoom() > 0;
  return convertReturn(fs_, *this, converter, oldPath, newPath, groupCommit);
}

ReturnOutcome ConversionWork::nameOnScreen(UnnamedReturn& unnamed, const Status& durable) {
  return nameWrittenReturn(fs_, *this, unnamed, durable);
}

bool ConversionWork::mayReplace(const char* newPath) {
  drawStatusBox(console_, kOverwriteTitle, newPath, "", kOverwriteBody2, kOverwriteBody3);
  beep(console_);
  int key = waitKey(console_);
  if (key == 'Y' || key == 'y') return true;
  drawStatusBox(console_, kSkipTitle, newPath, "", "", "");
  return false;
}

void ConversionWork::converting(const char* newPath) {
  if (batch_) {
    drawStatusBox(console_, kConvertingTitle, newPath, "", "", "");
    return;
  }
  showMessage(console_, kConvertingMessage);
  // Beside the message, on the row it was just written on.
  putText(console_, static_cast<uint8_t>(console_.messageRow - 1), kConvertingPathColumn, newPath);
}

void ConversionWork::gathering(const char* returnPath) {
  drawStatusBox(console_, "Processing:", returnPath, "", "", "");
}

Status ConversionWork::collectLabelData(RunState& run, const char* returnPath) {
  Status status = rollfwd::collectLabelData(fs_, *this, run.converter.bytes.oldReturn, run.labelRow, returnPath);
  if (!status.ok()) showFailure(console_, kCannotOpenLabelsReturnMessage, returnPath, status);
  return status;
}

bool ConversionWork::labelsFailed(RunState& run, const LabelOutcome& outcome) {
  const char* message =
      outcome.result == LabelResult::kCannotOpen ? kCannotOpenLabelsMessage : "Cannot write LABELS file";
  showMessage(console_, message);
  const char* reason = hostReason(outcome.status);
  if (reason[0] != '\0') showMessage(console_, reason);
  run.labelsFailure = {message, reason};
  return false;
}

bool ConversionWork::emitLabelRow(RunState& run) {
  LabelOutcome outcome = rollfwd::emitLabelRow(labels_, run.settings.layout, run.labelRow, run.labelOutput,
                                               run.settings.labelsOutputName);
  return outcome.result == LabelResult::kOk || labelsFailed(run, outcome);
}

bool ConversionWork::finishLabels(RunState& run) {
  LabelOutcome outcome = rollfwd::finishLabelRun(labels_, run.settings.layout, run.labelRow, run.labelOutput,
                                                 run.settings.labelsOutputName);
  return outcome.result == LabelResult::kOk || labelsFailed(run, outcome);
}

}  // namespace rollfwd
