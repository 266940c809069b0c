// What the conversion does with every record of an old return, for review
// before or after a season's run: `retfile carry`. The report comes from the
// conversion itself, run in memory at the chosen level with an observer
// that hears each decision; nothing is written to disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "returns/carry_summary.h"
#include "returns/conversion_tables.h"
#include "returns/convert_return.h"

namespace rollfwd {

struct CarryReport {
  // One line per record of the old return, in file order, then the
  // statement forms appended and a summary line: plain text, or one JSON
  // object per line.
  std::vector<std::string> lines;
  CarryCounts counts;
  ConversionResult result = ConversionResult::kConverted;
  int status = 0;       // what rollfwd gives for this return: 0, 7 or 8
  std::string damage;   // for a damaged return: the record, its offset and why
  std::string refusal;  // for one the run cannot open: the host's reason
  // The records the new return holds after its header, as "form CODE copy
  // N" and "data line N", in order, and then the end record: what the
  // report says is carried, summed, zeroed, linked and moved.
  std::vector<std::string> newRecords;
};

CarryReport reportCarry(const std::vector<uint8_t>& old, ConversionLevel level, bool json);

// A return the run refuses at its open, before a record is read: nothing
// carried, status 7, and the host's reason.
CarryReport refusedAtOpen(const std::string& reason);

// The summary line of one return for `retfile carry --summary`: its name,
// its result, the counts, and the damage or the reason it was refused.
inline std::string carrySummaryLine(const std::string& name, const CarryReport& report) {
  return carrySummaryLine(name, report.result, report.counts, report.damage.empty() ? report.refusal : report.damage);
}

}  // namespace rollfwd
