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

}  // namespace rollfwd
