// What one return's conversion carried, counted, and the words that say it:
// the summary line of `retfile carry --summary` and the run's report give a
// converted return in the same words, from the same counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/status.h"
#include "returns/carry_observer.h"
#include "returns/conversion_result.h"

namespace rollfwd {

struct CarryCounts {
  int formsKept = 0;
  int formsRemoved = 0;
  int linesCarried = 0;  // written to their new line, with their value converted
  int linesSummed = 0;   // written holding a running sum
  int linesZeroed = 0;   // written with the amount cleared, to hold a link
  int linesDropped = 0;
  int linesMoved = 0;    // descriptions that became rows of a statement form
};

void addCounts(CarryCounts& total, const CarryCounts& counts);

// Hears one conversion and counts what it does with the old return's forms
// and lines. A form that is not kept counts as removed, a data record that
// is not written as dropped, unless it is a description that became a row
// of a statement form. Cleared for each return.
class CarryCounter : public CarryObserver {
 public:
  void clear();
  // The counts of the conversion heard since the last clear().
  CarryCounts counts() const;

  void statementLine(int32_t recordOrdinal, int list, const StatementFiling& filing) override;
  void recordsScanned(int32_t forms, int32_t dataRecords) override;
  void removalMarked(int16_t) override {}
  void formRemoved(int16_t, FormRemoval) override {}
  void formKept(const FormEntry& written, int16_t newIndex) override;
  void dataRecord(uint8_t newForm, const DataDecision& decision) override;
  void recordPassedOver(uint8_t type) override;
  void linkLine(uint16_t, uint8_t) override {}
  void endRecord() override { ++ordinal_; }
  void statementForm(int list, uint8_t formCode, int16_t newIndex, int16_t rows) override;

 private:
  struct Filed {
    int32_t ordinal;
    int list;
    StatementFiling filing;
  };
  // Whether the statement line `filed`, passed over by the pass, is a row
  // of an appended statement form.
  bool moved(const Filed& filed) const;

  CarryCounts heard_;
  // What the scan found, for a return whose every form was pruned: the
  // record pass, which hears each record, does not run then.
  int32_t scannedForms_ = 0;
  int32_t scannedData_ = 0;
  int32_t ordinal_ = 0;              // of the next record after the header
  std::vector<Filed> filed_;         // in file order
  std::vector<int32_t> passedData_;  // data records passed over
  int16_t rows_[3] = {-1, -1, -1};   // rows of the statement form of list 1 and 2; -1 when none
};

// How a return ended, in a word or two: "converted", "no form survives",
// "damaged", "cannot be opened", "not converted".
const char* carryResultWord(ConversionResult result);

// "forms 2 kept, 1 removed; lines 5 carried, 1 summed, 0 zeroed, 3 dropped,
// 0 moved".
std::string countsText(const CarryCounts& counts);
// The same counts as JSON members: "formsKept":2,...,"linesMoved":0.
std::string countsFields(const CarryCounts& counts);

// One return's line: "SMITH.R92: converted; forms 2 kept, ...", and "; "
// and `why` when it is not empty (the damage, or the reason of a refusal).
std::string carrySummaryLine(const std::string& name, ConversionResult result, const CarryCounts& counts,
                             const std::string& why);

// The host's reason for a failure to open or read a file; for a refusal
// that is not the host's, what stood at the path or that the host refused.
std::string reasonOf(const Status& status);

}  // namespace rollfwd
