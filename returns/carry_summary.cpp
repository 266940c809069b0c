/*
 * Turns the events of one conversion into counts, and the counts into a summary line or JSON
 * members. Kept forms and written lines are counted as their events arrive. A data record passed
 * over is only remembered by its ordinal, because the rows of the statement forms, which decide
 * whether it moved or was dropped, are told after the record pass. counts() settles those records
 * on a copy, so asking twice gives the same answer.
 */
#include "returns/carry_summary.h"

#include <algorithm>
#include <cstdio>

#include "returns/record_format.h"

namespace rollfwd {

void addCounts(CarryCounts& total, const CarryCounts& c) {
  total.formsKept += c.formsKept;
  total.formsRemoved += c.formsRemoved;
  total.linesCarried += c.linesCarried;
  total.linesSummed += c.linesSummed;
  total.linesZeroed += c.linesZeroed;
  total.linesDropped += c.linesDropped;
  total.linesMoved += c.linesMoved;
}

void CarryCounter::clear() {
  heard_ = CarryCounts();
  scannedForms_ = scannedData_ = 0;
  ordinal_ = 0;
  filed_.clear();
  passedData_.clear();
  // With -1, each row from 1 up lies past the end, so moved() refuses the lines of a list whose
  // form is not appended.
  rows_[1] = rows_[2] = -1;
}

void CarryCounter::statementLine(int32_t recordOrdinal, int list, const StatementFiling& filing) {
  // counts() finds filings by binary search, so they must arrive in rising ordinal order.
  filed_.push_back({recordOrdinal, list, filing});
}

void CarryCounter::recordsScanned(int32_t forms, int32_t dataRecords) {
  scannedForms_ = forms;
  scannedData_ = dataRecords;
}

void CarryCounter::formKept(const FormEntry&, int16_t) {
  ++heard_.formsKept;
  // Kept, data, passed-over and end records all step the ordinal. A missed step would pair later
  // records with the wrong filings.
  ++ordinal_;
}

void CarryCounter::dataRecord(uint8_t, const DataDecision& decision) {
  ++ordinal_;
  if (decision.fate == DataFate::kZeroed) {
    ++heard_.linesZeroed;
  } else if (decision.fate != DataFate::kCarried) {
    ++heard_.linesDropped;
  } else if (decision.summed) {
    ++heard_.linesSummed;
  } else {
    ++heard_.linesCarried;
  }
}

void CarryCounter::recordPassedOver(uint8_t type) {
  if (type == kFormType) ++heard_.formsRemoved;
  // Taken before the step below, while the ordinal is still this record's own.
  if (type == kDataType) passedData_.push_back(ordinal_);
  ++ordinal_;
}

void CarryCounter::statementForm(int list, uint8_t, int16_t, int16_t rows) {
  if (list == 1 || list == 2) rows_[list] = rows;
}

bool CarryCounter::moved(const Filed& filed) const {
  const int16_t row = filed.filing.row;
  if (row < 1 || row > rows_[filed.list] || !filed.filing.description) return false;
  // A row's text is that of the last description filed into it.
  for (const Filed& later : filed_) {
    // If ordinals 5 and 9 both file a description into row 2 of a list, only 9 counts as moved; 5
    // counts as dropped.
    if (later.ordinal > filed.ordinal && later.list == filed.list && later.filing.row == row &&
        later.filing.description) {
      return false;
    }
  }
  return true;
}

CarryCounts CarryCounter::counts() const {
  CarryCounts counts = heard_;
  if (ordinal_ == 0) {
    // No record pass: every form was removed and every line dropped.
    counts.formsRemoved = scannedForms_;
    counts.linesDropped = scannedData_;
    return counts;
  }
  for (int32_t ordinal : passedData_) {
    auto it = std::lower_bound(filed_.begin(), filed_.end(), ordinal,
                               [](const Filed& f, int32_t o) { return f.ordinal < o; });
    if (it != filed_.end() && it->ordinal == ordinal && moved(*it)) {
      ++counts.linesMoved;
    } else {
      ++counts.linesDropped;
    }
  }
  return counts;
}

const char* carryResultWord(ConversionResult result) {
  switch (result) {
    case ConversionResult::kConverted: return "converted";
    case ConversionResult::kNothingCarried: return "no form survives";
    case ConversionResult::kOldDamaged: return "damaged";
    case ConversionResult::kOldNotOpened: return "cannot be opened";
    default: return "not converted";
  }
}

std::string countsText(const CarryCounts& c) {
  // The words take 73 characters and seven ints at most 77, so 150 and the terminator fit.
  char text[200];
  std::snprintf(text, sizeof text, "forms %d kept, %d removed; lines %d carried, %d summed, %d zeroed, %d dropped, %d moved",
                c.formsKept, c.formsRemoved, c.linesCarried, c.linesSummed, c.linesZeroed, c.linesDropped,
                c.linesMoved);
  return text;
}

std::string countsFields(const CarryCounts& c) {
  char text[240];
  std::snprintf(text, sizeof text,
                "\"formsKept\":%d,\"formsRemoved\":%d,\"linesCarried\":%d,\"linesSummed\":%d,\"linesZeroed\":%d,"
                "\"linesDropped\":%d,\"linesMoved\":%d",
                c.formsKept, c.formsRemoved, c.linesCarried, c.linesSummed, c.linesZeroed, c.linesDropped,
                c.linesMoved);
  return text;
}

std::string carrySummaryLine(const std::string& name, ConversionResult result, const CarryCounts& counts,
                             const std::string& why) {
  return name + ": " + carryResultWord(result) + "; " + countsText(counts) + (why.empty() ? "" : "; " + why);
}

std::string reasonOf(const Status& status) {
  const char* reason = hostReason(status);
  if (reason[0] != '\0') return reason;
  return status.code == StatusCode::kNotAFile ? "not an ordinary file" : "refused by the host";
}

}  // namespace rollfwd
