// The data record pass (pass 2): reads the old return's records again and
// writes the new return's body. Surviving form records are written from
// their directory entries, the data records of those forms are renumbered,
// converted, filtered by level, summed where the new year merges lines, and
// relinked to their child forms in the new return.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "returns/carry_observer.h"
#include "returns/conversion_tables.h"
#include "returns/form_directory.h"
#include "returns/records.h"
#include "returns/statement_list.h"

namespace rollfwd {

// Amounts carried from one line of a form copy to a later line of the same
// copy, each sum named after the new line it folds into: form 48 line 21
// (old lines 21 and 25) or form 15 line 64 (old lines 64 and 74), which
// share one sum; form 15 line 78 (old lines 78 and 88); form 31 line 26 (old
// lines 24 and 26). Each form record of those forms resets its sums.
// Additions wrap around in 32 bits.
struct RunningSums {
  int32_t form48Line21OrForm15Line64 = 0;
  int32_t form15Line78 = 0;
  int32_t form31Line26 = 0;
};

// Lookups into the pruned directory, built once per return: which entry an
// old form record is, and which entry hangs on a form at a line, each found
// in a step or two instead of a walk through the directory for every form
// record and every linked line. Both give exactly what the walk gives, the
// first entry in index order.
struct DirectoryLookup {
  // Open-addressed tables, more than twice as large as the keys they can
  // get (an entry gives one key to the first, two to the second).
  static constexpr size_t kEntrySlots = 256;
  static constexpr size_t kChildSlots = 512;
  // Entries by their codes, copies as read and parent lines: the first
  // entry of each.
  std::array<uint64_t, kEntrySlots> entryKey;
  std::array<int16_t, kEntrySlots> entryOfKey;
  // Entries by the form, copy and line they hang on (either parent line):
  // the first entry of each.
  std::array<uint32_t, kChildSlots> childKey;
  std::array<int16_t, kChildSlots> childOfKey;
};

void buildDirectoryLookup(const FormDirectory& directory, DirectoryLookup& lookup);

// What the pass and the statement forms work on for one return. The
// references are the run's single instances; the streams are the return's.
struct PassContext {
  File& in;
  File& out;
  RecordBuffer& buffer;
  const LineIndex& index;
  FormDirectory& directory;
  const StatementLists& lists;
  RunningSums& sums;
  ConversionLevel level;
  // Told of every decision when set (a report of what carried).
  CarryObserver* observer = nullptr;
  // Set by convertRecords for its records; without it the directory is
  // walked.
  const DirectoryLookup* lookup = nullptr;
};

// The line every statement link line carries, and the lines under form 4 and
// form 38 that list 2's statement form hangs on.
constexpr uint16_t kList1LinkLine = 28;
constexpr uint16_t kList2LinkLineOfForm4 = 88;
constexpr uint16_t kList2LinkLineOfForm38 = 77;
constexpr size_t kLinkLineSize = 11;

// Runs the pass from the record after the header (where `in` must stand)
// with the directory pruned and compacted and both lists collected, up to
// the end record or the clean end of the stream. kDamaged for a record the
// file cannot hold; otherwise the host's failure to read or write.
Status convertRecords(PassContext& pass);

// Writes the form record of directory entry `entryIndex` with its form codes
// translated, resets the running sums of its form, and writes the statement
// link lines that belong after a form 4 or form 38.
Status writeFormRecord(PassContext& pass, int16_t entryIndex);

// Converts the data record held in the buffer (total length `length`) as a
// line of the form at directory entry `entryIndex`, and writes it or drops
// it. Fails only when the write does.
Status convertDataRecord(PassContext& pass, int16_t entryIndex, uint16_t length);

// The part of convertDataRecord after the running sums and the lookup: the
// row's conversion kind, the new link, the level rules and the write.
Status convertMappedLine(PassContext& pass, int16_t entryIndex, uint16_t length, const LineMapRow& row);

// The first entry that an old form record is (its parent lines remapped):
// the same codes, the copy numbers the entry had when read, the same parent
// lines. -1 for none.
int16_t findEntry(const FormDirectory& directory, const FormEntry& record);
int16_t findEntry(const FormDirectory& directory, const DirectoryLookup& lookup, const FormEntry& record);

// The index of the first entry hanging on the form at `entryIndex` at new
// line `line` (as its first or second parent line), or 0 when there is none.
uint8_t findChildForm(const FormDirectory& directory, int16_t entryIndex, uint8_t line);
// The same found through the lookup built for the directory.
uint8_t findChildForm(const FormDirectory& directory, const DirectoryLookup& lookup, int16_t entryIndex, uint8_t line);

}  // namespace rollfwd
