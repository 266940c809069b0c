#include "run/return_facts.h"

#include <utility>

#include "run/command_line.h"

namespace rollfwd {

namespace {

constexpr char kCannotOpenOld[] = "Cannot open 1992 tax return:";
constexpr char kDamagedOld[] = "Cannot convert damaged 1992 tax return:";
constexpr char kCannotWriteNew[] = "Cannot write 1993 tax return:";

}  // namespace

ReturnFacts returnFacts(ReturnOutcome& outcome, const ReturnPaths& paths) {
  ReturnFacts facts;
  facts.result = outcome.result;
  facts.status = returnStatus(outcome.result);
  facts.path = paths.newPath;
  switch (outcome.result) {
    case ConversionResult::kConverted:
    case ConversionResult::kNothingCarried:
    case ConversionResult::kSkipped: break;
    case ConversionResult::kNewNotOpened: facts.message = kCannotOpenNewMessage; break;
    case ConversionResult::kOldNotOpened:
      facts.message = kCannotOpenOld;
      facts.path = paths.oldPath;
      break;
    case ConversionResult::kOldDamaged:
      facts.message = kDamagedOld;
      facts.path = paths.oldPath;
      break;
    case ConversionResult::kNewNotWritten: facts.message = kCannotWriteNew; break;
    // The refusals touch no file: the report calls them not opened.
    case ConversionResult::kLevelRefused:
      facts.result = ConversionResult::kNewNotOpened;
      facts.status = kBadLevelStatus;
      facts.message = kInvalidLevelMessage;
      facts.path = paths.oldPath;
      return facts;
    case ConversionResult::kNameHoldsFolder:
      facts.result = ConversionResult::kNewNotOpened;
      facts.status = kUsageStatus;
      facts.message = kNameWithFolderMessage;
      facts.path = paths.newName;
      return facts;
    case ConversionResult::kNameNotDos:
      facts.result = ConversionResult::kNewNotOpened;
      facts.message = kCannotOpenNewMessage;
      facts.reason = "not a name DOS can hold";
      return facts;
  }
  if (!outcome.status.ok() && outcome.result != ConversionResult::kOldDamaged) facts.reason = reasonOf(outcome.status);
  facts.shownReason = hostReason(outcome.status);
  facts.damage = std::move(outcome.damage);
  if (outcome.counted) facts.counts = outcome.counts;
  return facts;
}

void showReturnFacts(Console& console, FileSystem& fs, const ReturnFacts& facts) {
  if (facts.message != nullptr) {
    showMessage(console, facts.message);
    if (facts.path != nullptr) showMessage(console, facts.path);
    if (!facts.shownReason.empty()) showMessage(console, facts.shownReason.c_str());
  }
  std::string name;
  Status why;
  while (fs.leftBehind(name, why)) showFailure(console, "Cannot remove temporary file:", name.c_str(), why);
}

}  // namespace rollfwd
