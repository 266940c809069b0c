// The form directory of the return being converted: every form record's entry
// in file order, filled by the directory scan (pass 1) and then pruned to the
// forms that the new return carries, with their copies renumbered.
#pragma once

#include <array>
#include <cstdint>

#include "returns/conversion_tables.h"
#include "returns/carry_observer.h"
#include "returns/records.h"
#include "returns/statement_list.h"

namespace rollfwd {

constexpr int16_t kDirectoryCapacity = 100;
// A parent line the new year does not carry; an entry whose parent line
// (byte 4) holds it is removed by pruning.
constexpr uint8_t kLineNotCarried = 255;

struct FormDirectory {
  std::array<FormEntry, kDirectoryCapacity> entries{};
  int16_t lastIndex = -1;  // -1: empty
  // Bytes 1 and 3 of each entry as its form record held them; they move with
  // the entry when the directory is compacted and are never renumbered.
  std::array<uint16_t, kDirectoryCapacity> copyAsRead{};
  std::array<uint16_t, kDirectoryCapacity> parentCopyAsRead{};
};

// What recognises an old form record among the entries of the pruned
// directory: its codes, its copy numbers as read and its parent lines
// remapped.
inline uint64_t recognitionKey(uint8_t formCode, uint8_t copy, uint8_t parentCode, uint8_t parentCopy,
                               uint8_t parentLine, uint8_t secondParentLine) {
  return static_cast<uint64_t>(formCode) | static_cast<uint64_t>(copy) << 8 | static_cast<uint64_t>(parentCode) << 16 |
         static_cast<uint64_t>(parentCopy) << 24 | static_cast<uint64_t>(parentLine) << 32 |
         static_cast<uint64_t>(secondParentLine) << 40;
}
inline uint64_t recognitionKey(const FormEntry& record) {
  return recognitionKey(record.formCode, record.copy, record.parentCode, record.parentCopy, record.parentLine,
                        record.secondParentLine);
}

// Where each form record starts in the old return's bytes, where the
// records after it end (at the next form record, the end record, or the end
// of the bytes, before a stray last byte) and the form record's recognition
// key, by the form's place in the file: the record pass goes from form to
// form, stepping over a form it does not keep with its records in one go.
// Every record from a form's start to its end was framed sound by the scan.
struct FormRuns {
  std::array<uint32_t, kDirectoryCapacity> start;
  std::array<uint32_t, kDirectoryCapacity> end;
  std::array<uint64_t, kDirectoryCapacity> key;
  size_t count = 0;  // the forms whose start, end and key are known, from the first
};

void emptyDirectory(FormDirectory& directory);

// Pass 1, over the records after the header: stores every form record's
// entry with its parent lines remapped, applies the removal marks, files the
// rows of old statements into the lists and notes where each form's records
// end. Expects an emptied directory and cleared lists. Reads up to the end
// record or the end of the bytes; kDamaged for bytes that cannot be framed,
// kTooManyForms past kDirectoryCapacity form records. On a failure the
// directory holds what was read so far and the return must not be
// converted.
Status scanForms(RecordReader& records, const LineIndex& index, FormDirectory& directory, StatementLists& lists,
                 FormRuns& runs, CarryObserver* observer = nullptr);

// Translates bytes 4 and 5 of an entry as read into the parent form's new
// line numbers (255 where the parent form has no such line or does not carry
// it); a form without a parent keeps them. A record pass that reads the form
// records again, to tell an observer of each, applies the same rule. Inline:
// the scan remaps every form record.
inline uint8_t remappedParentLine(const LineIndex& index, uint8_t parentCode, uint8_t line) {
  int row = lookupLine(index, parentCode, line);
  if (row != kNoRow) return static_cast<uint8_t>(rowNewLine(row) & 0xFF);
  return parentCode != 0 ? kLineNotCarried : line;
}
inline void remapEntryParentLines(const LineIndex& index, FormEntry& entry) {
  entry.parentLine = remappedParentLine(index, entry.parentCode, entry.parentLine);
  entry.secondParentLine = remappedParentLine(index, entry.parentCode, entry.secondParentLine);
}
// Keeps entry i's copy numbers as read, then remaps its parent lines.
inline void remapParentLines(FormDirectory& directory, const LineIndex& index, int16_t i) {
  FormEntry& entry = directory.entries[i];
  directory.copyAsRead[i] = entry.copy;
  directory.parentCopyAsRead[i] = entry.parentCopy;
  remapEntryParentLines(index, entry);
}

// Removes the forms the level does not carry (form level '0' or above the
// level) or whose parent line is not carried, each with its dependants, and
// compacts the directory. lastIndex -1 afterwards: nothing survived.
void pruneForms(FormDirectory& directory, ConversionLevel level, CarryObserver* observer = nullptr);

// Drops the removed entries, keeping the order of the others, and adjusts
// the next-copy links (never a 255) to the new indices.
void compactDirectory(FormDirectory& directory);

}  // namespace rollfwd
