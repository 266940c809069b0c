// Converting one old-year return file into one new-year return file: the
// overwrite question, opening the files, the progress shown, the stamped
// header, the directory scan and pruning, the data record pass, the
// statement forms, the end record and trailer, and the status of the return.
//
// The new return is written into a private temporary file in the new
// returns directory and renamed onto its name only once it is complete and
// closed, so a failure or a refusal never leaves a partial file, and an
// existing new file stays as it was until its replacement is whole (and on
// the disk).
#pragma once

#include <cstddef>

#include "console/console.h"
#include "host/file_system.h"
#include "returns/conversion_tables.h"
#include "returns/form_directory.h"
#include "returns/record_pass.h"
#include "returns/records.h"
#include "returns/statement_list.h"

namespace rollfwd {

// Statuses of one return; the last one becomes the exit status of an
// interactive run.
constexpr int kReturnConverted = 0;     // written, or no form survived
constexpr int kOldReturnRefused = 7;    // the old file cannot be opened, or is damaged
constexpr int kNewReturnNotWritten = 8; // skipped at the question, or the new file cannot be written

// Shown with the new path when the new return cannot be created.
constexpr char kCannotOpenNewMessage[] = "Cannot open 1993 tax return:";

// The run's single instances that converting a return works with. The driver
// owns them and sets `level` (and `batch`) before each call.
struct ConversionContext {
  FileSystem& fs;
  Console& console;
  const LineIndex& index;
  RecordBuffer& buffer;
  FormDirectory& directory;
  StatementLists& lists;
  RunningSums& sums;
  ConversionLevel level = '2';
  bool batch = false;
};

// Converts the return at `oldPath` into `newPath` and returns 0, 7 or 8.
int convertReturn(ConversionContext& context, const char* oldPath, const char* newPath);

enum class HeaderResult {
  kCopied,
  kDamaged,     // shorter than a header record, or not a header record
  kReadError,
  kWriteError,
};

// Reads the 41-byte header and writes it to the new return with the
// creator stamp in bytes 3-10, every other byte as read.
HeaderResult copyHeader(RecordBuffer& buffer, Stream& oldStream, Stream& newStream);

}  // namespace rollfwd
