// Converting one old-year return file into one new-year return file: the
// guard of an existing new return, opening the files, the stamped header,
// the directory scan and pruning, the data record pass, the statement
// forms, the end record and trailer.
//
// The new return is written into a private temporary file in the new
// returns directory and renamed onto its name only once it is complete and
// closed, so a failure or a refusal never leaves a partial file, and an
// existing new file stays as it was until its replacement is whole (and on
// the disk).
//
// The conversion draws nothing itself: it tells the run what it does
// through a ConversionReporter and returns its outcome, which the run shows.
#pragma once

#include <cstddef>

#include "host/file_system.h"
#include "host/status.h"
#include "returns/carry_observer.h"
#include "returns/conversion_tables.h"
#include "returns/form_directory.h"
#include "returns/record_pass.h"
#include "returns/records.h"
#include "returns/statement_list.h"

namespace rollfwd {

// What the conversion tells the run while it works on a return.
class ConversionReporter {
 public:
  virtual ~ConversionReporter() = default;
  // A return already stands at `newPath`: true to replace it.
  virtual bool mayReplace(const char* newPath) = 0;
  // Both files are open and the conversion into `newPath` begins.
  virtual void converting(const char* newPath) = 0;
};

// How converting one return ended.
enum class ConversionResult {
  kConverted,        // the new return was written
  kNothingCarried,   // no form survived the level: no new return (one that stood there is gone)
  kSkipped,          // the existing new return was not to be replaced
  kNewNotOpened,     // the new return cannot be created, or something else stands at its name
  kOldNotOpened,     // the old return cannot be opened
  kOldDamaged,       // the old return's records cannot be framed, or it has too many forms
  kNewNotWritten,    // a read, write, positioning or removal failed on the way
};

struct ConversionOutcome {
  ConversionResult result = ConversionResult::kConverted;
  Status status;  // the host's failure behind it, when there was one
};

// The run's single instances that converting a return works with. The driver
// owns them and sets `level` before each call.
struct ConversionContext {
  FileSystem& fs;
  ConversionReporter& reporter;
  const LineIndex& index;
  RecordBuffer& buffer;
  FormDirectory& directory;
  StatementLists& lists;
  RunningSums& sums;
  ConversionLevel level = '2';
  // Told of every decision when set (a report of what carried).
  CarryObserver* observer = nullptr;
};

// Converts the return at `oldPath` into `newPath`.
ConversionOutcome convertReturn(ConversionContext& context, const char* oldPath, const char* newPath);

// Reads the 41-byte header and writes it to the new return with the
// creator stamp in bytes 3-10, every other byte as read. kDamaged when the
// file is shorter than a header or does not begin with one.
Status copyHeader(RecordBuffer& buffer, File& oldReturn, File& newReturn);

}  // namespace rollfwd
