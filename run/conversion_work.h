// The work of a conversion run per return: each old return becomes a new
// return (returns/convert_return.h). This is where what the conversion
// reports becomes the screen's boxes and messages, and its outcomes the
// statuses of the run.
#pragma once

#include "console/console.h"
#include "host/file_system.h"
#include "returns/convert_return.h"
#include "run/run_driver.h"

namespace rollfwd {

class ConversionWork : public ReturnWork, private ConversionReporter {
 public:
  ConversionWork(FileSystem& fs, Console& console) : fs_(fs), console_(console) {}

  // Converts with the run's level; 0, 7 or 8. With a report asked for,
  // counts what carried and tells run.report.facts how it ended.
  int convertReturn(RunState& run, const char* oldPath, const char* newPath) override;
  int nameWrittenReturn(RunState& run, WaitingReturn& waiting, const Status& durable) override;

 private:
  // The overwrite box, the beep and the key; the skip box unless it is Y.
  bool mayReplace(const char* newPath) override;
  // The converting box of a batch run, "Converting..." and the path otherwise.
  void converting(const char* newPath) override;
  // The outcome's message and the report's facts; the return's status.
  int finishReturn(RunState& run, ConversionOutcome& outcome, const char* oldPath, const char* newPath,
                   ReturnFacts& facts);
  // "Cannot remove temporary file:" for each the host could not remove.
  void showLeftBehind();

  FileSystem& fs_;
  Console& console_;
  bool batch_ = false;
};

}  // namespace rollfwd
