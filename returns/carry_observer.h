// What the conversion decides about the records of an old return, told as it
// decides, for a report of what carried (`retfile carry`). The conversion
// calls an observer only when one is set, so a run without one does no more
// work than before.
#pragma once

#include <cstdint>

#include "returns/records.h"
#include "returns/statement_list.h"

namespace rollfwd {

// Why a form of the old return is not in the new one.
enum class FormRemoval : uint8_t {
  kLevel,             // its form's level is above the conversion level (or '0')
  kRemovalMark,       // a yes-box of the form marked it for removal
  kParentLineNotCarried,  // the line it hangs on has no place in the new year
  kParentRemoved,     // the form it hangs on was removed
};

// What became of one data record of an old form that the new return keeps.
enum class DataFate : uint8_t {
  kCarried,          // written to its new form and line
  kZeroed,           // written with its amount cleared, to hold its link: the line is not carried
  kNotInTable,       // dropped: the old line has no row in the line table
  kNotCarried,       // dropped: the row gives the line no new number
  kLevel,            // dropped: the line's level is above the conversion level
  kTooShort,         // dropped: a kind-A record too short to shorten
  kTooLong,          // dropped: the record would be longer than a new return holds
};

struct DataDecision {
  DataFate fate = DataFate::kCarried;
  char kind = ' ';        // the line's conversion kind
  uint16_t newLine = 0;   // when written
  bool summed = false;    // its amount went into a running sum
  int32_t total = 0;      // the sum after it, which the record carries
};

class CarryObserver {
 public:
  virtual ~CarryObserver() = default;

  // The directory scan, once per data record of a form that feeds a
  // statement list: the record's ordinal after the header (from 0) and
  // where it was filed.
  virtual void statementLine(int32_t recordOrdinal, int list, const StatementFiling& filing) = 0;
  // The directory scan: a yes-box marked the form read `formOrdinal`-th
  // (from 0) for removal.
  virtual void removalMarked(int16_t formOrdinal) = 0;
  // The end of a directory scan that read the return to its end: how many
  // form and data records it holds.
  virtual void recordsScanned(int32_t /*forms*/, int32_t /*dataRecords*/) {}
  // Pruning, for every form removed, by its ordinal as read.
  virtual void formRemoved(int16_t formOrdinal, FormRemoval why) = 0;

  // The data record pass, once per record of the old return after the
  // header, in file order: a form record kept as `written` at `newIndex`;
  // a data record of a kept form; any other record (a removed form, its
  // data records, a record of no known type), passed over, with its type.
  virtual void formKept(const FormEntry& written, int16_t newIndex) = 0;
  virtual void dataRecord(uint8_t newForm, const DataDecision& decision) = 0;
  virtual void recordPassedOver(uint8_t type) = 0;
  // A statement link line written after a kept form 4 or 38.
  virtual void linkLine(uint16_t line, uint8_t link) = 0;
  // The end record.
  virtual void endRecord() = 0;

  // After the pass: a statement form appended at `newIndex` with rows 1 to
  // `rows`.
  virtual void statementForm(int list, uint8_t formCode, int16_t newIndex, int16_t rows) = 0;
};

}  // namespace rollfwd
