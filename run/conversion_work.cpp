/*
 * Runs the conversion of one return and turns its outcome into messages, report facts and a status
 * for the run. While the conversion works it calls back into this object, through mayReplace and
 * converting, to ask about an existing file and to show progress. A return may be written first
 * and named later, so convertReturn and nameWrittenReturn both end in finishReturn, which keeps
 * the messages and statuses the same on either path.
 */
#include "run/conversion_work.h"

#include <utility>

namespace rollfwd {

namespace {

constexpr char kOverwriteTitle[] = "A 1993 tax return already exists named:";
constexpr char kOverwriteBody2[] = "Press Y to RE-CONVERT and write over the existing file.";
constexpr char kOverwriteBody3[] = "Press any other key to skip this tax return.";
constexpr char kSkipTitle[] = "Skipping:";
constexpr char kConvertingTitle[] = "Converting:";
constexpr char kConvertingMessage[] = "Converting...";
// The message starts in column 1 and is 13 characters long, so it ends in column 13; column 14
// stays free and the path starts in 15.
constexpr uint8_t kConvertingPathColumn = 15;

constexpr char kCannotOpenOld[] = "Cannot open 1992 tax return:";
constexpr char kDamagedOld[] = "Cannot convert damaged 1992 tax return:";
constexpr char kCannotWriteNew[] = "Cannot write 1993 tax return:";
constexpr char kCannotRemoveTemporary[] = "Cannot remove temporary file:";

}  // namespace

int ConversionWork::convertReturn(RunState& run, const char* oldPath, const char* newPath) {
  // Set before the conversion starts, because converting() reads it during the call.
  batch_ = run.settings.batch;
  RunReport& report = run.report;
  // Only a run with a report counts what each return carries.
  CarryObserver* observer = nullptr;
  if (report.asked()) {
    report.counter.clear();
    observer = &report.counter;
  }
  ConversionContext context{run.lineIndex, run.directory, run.lists, run.sums, run.settings.conversionLevel, observer};
  // New returns are named a batch at a time where the host can: one wait
  // for the disk for many returns.
  const bool groupCommit = fs_.groupCommitRoom() > 0;
  ConversionOutcome outcome =
      rollfwd::convertReturn(fs_, *this, context, run.returnBytes, oldPath, newPath, groupCommit);
  // Moved out before finishReturn, which reads only the outcome's result, status and damage.
  run.unnamed = std::move(outcome.unnamed);
  if (observer != nullptr) report.facts.counts = report.counter.counts();
  return finishReturn(run, outcome, oldPath, newPath, report.facts);
}

// The facts come from the waiting return, since convertReturn overwrites run.report.facts for each
// return it handles.
int ConversionWork::nameWrittenReturn(RunState& run, WaitingReturn& waiting, const Status& durable) {
  ConversionOutcome outcome = rollfwd::nameWrittenReturn(fs_, *this, waiting.unnamed, durable);
  // Only the new return's own failures come at its naming: the old path
  // is shown by none of them.
  const char* newPath = waiting.unnamed.newPath.c_str();
  return finishReturn(run, outcome, newPath, newPath, waiting.facts);
}

int ConversionWork::finishReturn(RunState& run, ConversionOutcome& outcome, const char* oldPath, const char* newPath,
                                 ReturnFacts& facts) {
  const char* message = nullptr;
  const char* path = newPath;
  // A null message means nothing failed. The path stays the new one unless the old return is at
  // fault.
  switch (outcome.result) {
    case ConversionResult::kConverted:
    case ConversionResult::kNothingCarried:
    case ConversionResult::kSkipped: break;
    case ConversionResult::kNewNotOpened: message = kCannotOpenNewMessage; break;
    case ConversionResult::kOldNotOpened:
      message = kCannotOpenOld;
      path = oldPath;
      break;
    case ConversionResult::kOldDamaged:
      message = kDamagedOld;
      path = oldPath;
      break;
    case ConversionResult::kNewNotWritten: message = kCannotWriteNew; break;
  }
  if (message != nullptr) showFailure(console_, message, path, outcome.status);
  if (run.report.asked()) {
    facts.result = outcome.result;
    facts.message = message;
    // A damaged return gets no reason in the report, whatever its status holds.
    facts.reason = outcome.status.ok() || outcome.result == ConversionResult::kOldDamaged ? "" : reasonOf(outcome.status);
    facts.damage = std::move(outcome.damage);
  }
  showLeftBehind();
  return returnStatus(outcome.result);
}

void ConversionWork::showLeftBehind() {
  std::string name;
  Status why;
  while (fs_.leftBehind(name, why)) showFailure(console_, kCannotRemoveTemporary, name.c_str(), why);
}

bool ConversionWork::mayReplace(const char* newPath) {
  drawStatusBox(console_, kOverwriteTitle, newPath, "", kOverwriteBody2, kOverwriteBody3);
  beep(console_);
  // Whatever is not Y counts as a refusal, the end of the input included.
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

}  // namespace rollfwd
