/*
 * Turns what happens to each return, and to the labels output, into boxes, messages and statuses
 * for the run. convertReturn and collectLabelData pass this object as the reporter to the
 * namespace functions of the same names, which call back into mayReplace, converting and gathering
 * while they work. Those callbacks get only a path, so convertReturn stores the batch setting
 * before it starts the conversion. Failures are shown afterwards, from the outcome the call
 * returns.
 */
#include "run/conversion_work.h"

namespace rollfwd {

namespace {

constexpr char kOverwriteTitle[] = "A 1993 tax return already exists named:";
constexpr char kOverwriteBody2[] = "Press Y to RE-CONVERT and write over the existing file.";
constexpr char kOverwriteBody3[] = "Press any other key to skip this tax return.";
constexpr char kSkipTitle[] = "Skipping:";
constexpr char kConvertingTitle[] = "Converting:";
constexpr char kConvertingMessage[] = "Converting...";
// The message starts in column 1 and its 13 characters end in column 13, so the path at 15 leaves
// column 14 between them. A longer message needs a higher column here.
constexpr uint8_t kConvertingPathColumn = 15;

constexpr char kCannotOpenOld[] = "Cannot open 1992 tax return:";
constexpr char kDamagedOld[] = "Cannot convert damaged 1992 tax return:";
constexpr char kCannotWriteNew[] = "Cannot write 1993 tax return:";

}  // namespace

int ConversionWork::convertReturn(RunState& run, const char* oldPath, const char* newPath) {
  batch_ = run.settings.batch;
  ConversionContext context{run.lineIndex, run.directory, run.lists, run.sums, run.settings.conversionLevel};
  ConversionOutcome outcome = rollfwd::convertReturn(fs_, *this, context, run.returnBytes, oldPath, newPath);
  switch (outcome.result) {
    // Nothing more to show: a skipped return already had its box from mayReplace.
    case ConversionResult::kConverted:
    case ConversionResult::kNothingCarried:
    case ConversionResult::kSkipped: break;
    case ConversionResult::kNewNotOpened: showFailure(console_, kCannotOpenNewMessage, newPath, outcome.status); break;
    case ConversionResult::kOldNotOpened: showFailure(console_, kCannotOpenOld, oldPath, outcome.status); break;
    case ConversionResult::kOldDamaged: showFailure(console_, kDamagedOld, oldPath, outcome.status); break;
    case ConversionResult::kNewNotWritten: showFailure(console_, kCannotWriteNew, newPath, outcome.status); break;
  }
  return returnStatus(outcome.result);
}

bool ConversionWork::mayReplace(const char* newPath) {
  drawStatusBox(console_, kOverwriteTitle, newPath, "", kOverwriteBody2, kOverwriteBody3);
  beep(console_);
  int key = waitKey(console_);
  // Any other key leaves the existing file as it stands, and so does the end of input.
  if (key == 'Y' || key == 'y') return true;
  drawStatusBox(console_, kSkipTitle, newPath, "", "", "");
  return false;
}

void ConversionWork::converting(const char* newPath) {
  if (batch_) {
    drawStatusBox(console_, kConvertingTitle, newPath, "", "", "");
    return;
  }
  // Must come before the path: showMessage moves messageRow on to the next row. A message written
  // on row 5 leaves 6 there, and 6 - 1 puts the path on row 5.
  showMessage(console_, kConvertingMessage);
  // Beside the message, on the row it was just written on.
  putText(console_, static_cast<uint8_t>(console_.messageRow - 1), kConvertingPathColumn, newPath);
}

void ConversionWork::gathering(const char* returnPath) {
  drawStatusBox(console_, "Processing:", returnPath, "", "", "");
}

void ConversionWork::collectLabelData(RunState& run, const char* returnPath) {
  Status status = rollfwd::collectLabelData(fs_, *this, run.returnBytes.oldReturn, run.labelRow, returnPath);
  if (!status.ok()) showFailure(console_, "Cannot open tax return:", returnPath, status);
}

// Called only for results other than kOk, so whatever is not kCannotOpen is reported as a failed
// write. The result is always false, which lets emitLabelRow and finishLabels return it directly
// as their own.
bool ConversionWork::labelsFailed(const LabelOutcome& outcome) {
  showMessage(console_, outcome.result == LabelResult::kCannotOpen ? "Cannot open LABELS file"
                                                                   : "Cannot write LABELS file");
  // Empty when the outcome carries no reason; the message then stands alone.
  const char* reason = hostReason(outcome.status);
  if (reason[0] != '\0') showMessage(console_, reason);
  return false;
}

bool ConversionWork::emitLabelRow(RunState& run) {
  LabelOutcome outcome = rollfwd::emitLabelRow(labels_, run.settings.layout, run.labelRow, run.labelOutput,
                                               run.settings.labelsOutputName);
  return outcome.result == LabelResult::kOk || labelsFailed(outcome);
}

bool ConversionWork::finishLabels(RunState& run) {
  LabelOutcome outcome = rollfwd::finishLabelRun(labels_, run.settings.layout, run.labelRow, run.labelOutput,
                                                 run.settings.labelsOutputName);
  return outcome.result == LabelResult::kOk || labelsFailed(outcome);
}

}  // namespace rollfwd
