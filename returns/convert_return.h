// Converting one old-year return file into one new-year return file: the
// guard of an existing new return, reading the old return whole, the
// stamped header, the directory scan and pruning, the data record pass, the
// statement forms, the end record and trailer, all over bytes in memory,
// and the new return handed to the host whole.
//
// The host writes the new return into a private file in the new returns
// folder and gives it its name only once it is complete, so a failure or a
// refusal never leaves a partial file, and an existing new file stays as it
// was until its replacement is whole (and on the disk).
//
// The conversion draws nothing itself: it tells the run what it does
// through a ConversionReporter and returns its outcome, which the run shows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/file_system.h"
#include "host/status.h"
#include "returns/carry_summary.h"
#include "returns/conversion_result.h"
#include "returns/record_pass.h"
#include "returns/return_converter.h"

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

// A new return written whole that waits for its name in a group commit:
// FileSystem::makeWrittenDurable, then nameWrittenReturn.
struct UnnamedReturn {
  std::unique_ptr<NewReturn> file;  // none when nothing waits
  std::string newPath;
  bool replace = false;  // the user agreed to replace what stood there
  StandingFile asked;    // what stood at the name when the question was asked
};

// What became of one return: how it ended, the host's failure behind that
// (its reason), what carried when the converter counts, the damage of a
// damaged old return, and the new return that waits for its name. The run
// makes its messages and the return's status from it.
struct ReturnOutcome {
  ConversionResult result = ConversionResult::kConverted;
  Status status;  // the host's failure behind it, when there was one
  CarryCounts counts;  // what the conversion carried; none when the converter does not count
  // Of a damaged old return, when the converter counts: the record, its
  // offset and what is wrong (returns/return_damage.h).
  std::string damage;
  // A converted return that waits for its name (convertReturn with a group
  // commit): it is converted only once nameWrittenReturn gave it its name.
  UnnamedReturn unnamed;
};

// Converts an old return's bytes into a new return's, appended to `out`:
// the stamped header, the directory scan and pruning, the record pass, the
// statement forms, the end record and trailer. kDamaged when the bytes do
// not begin with a header or hold records that cannot be framed,
// kTooManyForms past 100 forms. `nothingCarried` when no form survives the
// pruning: there is no new return then.
Status convertReturnBytes(ConversionContext& context, const uint8_t* old, size_t size, ByteBuffer& out,
                          bool& nothingCarried);

// Converts the return at `oldPath` into `newPath` at the converter's
// level. With `groupCommit`, where the host offers it, the new return is
// written and handed back in the outcome's `unnamed`, without its name.
ReturnOutcome convertReturn(FileSystem& fs, ConversionReporter& reporter, ReturnConverter& converter,
                            const char* oldPath, const char* newPath, bool groupCommit = false);

// Gives a new return that waited in a group commit its name, once
// `durable` (FileSystem::makeWrittenDurable) says its data is on the disk:
// a name taken meanwhile is asked about as any existing return, and a
// replacement whose name now holds another file is asked about again.
ReturnOutcome nameWrittenReturn(FileSystem& fs, ConversionReporter& reporter, UnnamedReturn& written,
                                const Status& durable);

}  // namespace rollfwd
