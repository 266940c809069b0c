// The work the program does per return: label printing through labels/, and
// the conversion, which this build does not carry yet.
#pragma once

#include "console/console.h"
#include "host/file_system.h"
#include "run/run_driver.h"

namespace rollfwd {

class ProductWork : public ReturnWork {
 public:
  ProductWork(FileSystem& fs, Console& console) : fs_(fs), console_(console) {}

  // Shows that conversion is not available and reports the new return as
  // not written (8); nothing is read or written.
  int convertReturn(RunState& run, const char* oldPath, const char* newPath) override;
  void collectLabelData(RunState& run, const char* returnPath) override;
  bool emitLabelRow(RunState& run) override;
  bool finishLabels(RunState& run) override;

 private:
  FileSystem& fs_;
  Console& console_;
};

}  // namespace rollfwd
