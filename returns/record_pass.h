// The data record pass (pass 2): goes through the old return's records
// again and appends the new return's body. Surviving form records are
// written from their directory entries, the data records of those forms are
// renumbered, converted, filtered by level, summed where the new year merges
// lines, and relinked to their child forms in the new return.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/byte_buffer.h"
#include "returns/carry_observer.h"
#include "returns/conversion_tables.h"
#include "returns/form_directory.h"
#include "returns/records.h"
#include "returns/statement_list.h"
#include "returns/tax_rules.h"

namespace rollfwd {

// The run's single instances that converting a return works with: the
// tables, the form directory, the statement lists and the running sums. The
// driver owns them and sets `level` before each return.
struct ConversionContext {
  const LineIndex& index;
  FormDirectory& directory;
  StatementLists& lists;
  RunningSums& sums;
  ConversionLevel level = '2';
  // Told of every decision when set (a report of what carried).
  CarryObserver* observer = nullptr;
};

// Lookups into the pruned directory, built once per return: which entry an
// old form record is, and which entry hangs on a form at a line, each found
// in a step or two: the first entry in index order that has the key.
struct DirectoryLookup {
  // Open-addressed tables, more than twice as large as the keys they can
  // get (an entry gives one key to the first, two to the second).
  static constexpr size_t kEntrySlots = 256;
  static constexpr size_t kChildSlots = 512;
  // Entries by their codes, copies as read and parent lines.
  std::array<uint64_t, kEntrySlots> entryKey;
  std::array<int16_t, kEntrySlots> entryOfKey;
  // Entries by the form, copy and line they hang on (either parent line).
  std::array<uint32_t, kChildSlots> childKey;
  std::array<int16_t, kChildSlots> childOfKey;
};

void buildDirectoryLookup(const FormDirectory& directory, DirectoryLookup& lookup);

// The first entry that an old form record is (its parent lines remapped):
// the same codes, the copy numbers the entry had when read, the same parent
// lines. -1 for none.
int16_t findEntry(const DirectoryLookup& lookup, const FormEntry& record);

// The index of the first entry hanging on the form at `entryIndex` at new
// line `line` (as its first or second parent line), or 0 when there is none.
uint8_t findChildForm(const FormDirectory& directory, const DirectoryLookup& lookup, int16_t entryIndex, uint8_t line);

// Goes through the records of the old return of `size` bytes at `bytes`
// after its header, with the directory pruned and compacted and both lists
// collected, up to the end record or the end of the bytes, appending the new
// return's records to `out`. `runs` is what a scan of the same bytes found,
// and the scan must have gone through them whole.
Status convertRecords(ConversionContext& context, const uint8_t* bytes, size_t size, const FormRuns& runs,
                      ByteBuffer& out);

// Appends the form record of directory entry `entryIndex` with its form
// codes translated, resets the running sums of its form, and appends the
// statement link lines that belong after a form 4 or form 38.
void writeFormRecord(ConversionContext& context, int16_t entryIndex, ByteBuffer& out);

}  // namespace rollfwd
