// The work the program does per return: each old return becomes a new
// return (returns/convert_return.h), or, in labels mode, each return gives
// its labels (labels/labels.h).
#pragma once

#include "console/console.h"
#include "host/file_system.h"
#include "run/run_driver.h"

namespace rollfwd {

class ConversionWork : public ReturnWork {
 public:
  ConversionWork(FileSystem& fs, Console& console) : fs_(fs), console_(console) {}

  // Converts with the run's level and batch flag; 0, 7 or 8.
  int convertReturn(RunState& run, const char* oldPath, const char* newPath) override;
  void collectLabelData(RunState& run, const char* returnPath) override;
  bool emitLabelRow(RunState& run) override;
  bool finishLabels(RunState& run) override;

 private:
  FileSystem& fs_;
  Console& console_;
};

}  // namespace rollfwd
