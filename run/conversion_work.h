// The work per return with the conversion carried: each old return becomes
// a new return (returns/convert_return.h); labels as ProductWork prints them.
#pragma once

#include "console/console.h"
#include "host/file_system.h"
#include "returns/form_directory.h"
#include "returns/record_pass.h"
#include "returns/statement_list.h"
#include "run/product_work.h"

namespace rollfwd {

class ConversionWork : public ProductWork {
 public:
  ConversionWork(FileSystem& fs, Console& console) : ProductWork(fs, console), fs_(fs), console_(console) {}

  // Converts with the run's level and batch flag; 0, 7 or 8.
  int convertReturn(RunState& run, const char* oldPath, const char* newPath) override;

 private:
  FileSystem& fs_;
  Console& console_;
  // The run's single instances of the conversion state, reset per return.
  FormDirectory directory_;
  StatementLists lists_;
  RunningSums sums_;
};

}  // namespace rollfwd
