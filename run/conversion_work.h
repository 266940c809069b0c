// The work of a conversion run per return: each old return becomes a new
// return (returns/convert_return.h). This is where what the conversion
// reports becomes the screen's boxes and question; its outcome goes back to
// the run, which shows it and reports it.
#pragma once

#include "console/console.h"
#include "host/file_system.h"
#include "returns/convert_return.h"
#include "run/run_driver.h"

namespace rollfwd {

class ConversionWork : public ReturnWork, private ConversionReporter {
 public:
  ConversionWork(FileSystem& fs, Console& console) : fs_(fs), console_(console) {}

  // Converts at the converter's level, with the question and the
  // converting box or line on the screen.
  ReturnOutcome convertOnScreen(ReturnConverter& converter, const char* oldPath, const char* newPath,
                                bool batch) override;
  ReturnOutcome nameOnScreen(UnnamedReturn& unnamed, const Status& durable) override;

 private:
  // The overwrite box, the beep and the key; the skip box unless it is Y.
  bool mayReplace(const char* newPath) override;
  // The converting box of a batch run, "Converting..." and the path otherwise.
  void converting(const char* newPath) override;

  FileSystem& fs_;
  Console& console_;
  bool batch_ = false;
};

}  // namespace rollfwd
