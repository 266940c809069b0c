/*
 * Turns a conversion's outcome into one ReturnFacts and prints its message part on the console.
 * The result picks the message and path, and the outcome gives the reason, damage and counts;
 * refusals leave early with facts of their own. Showing comes afterwards and reads the finished
 * facts, plus the temporary files the file system still has to tell of.
 */
#include "run/return_facts.h"

#include <utility>

#include "run/command_line.h"

namespace rollfwd {

namespace {

constexpr char kCannotOpenOld[] = "Cannot open 1992 tax return:";
constexpr char kDamagedOld[] = "Cannot convert damaged 1992 tax return:";
constexpr char kCannotWriteNew[] = "Cannot write 1993 tax return:";

// A refusal touches no file: the report calls the return not opened, with
// the refusal's own reason when it has one (the host gave none).
ReturnFacts refusal(int status, const char* message, const char* path, const char* reason = "") {
  ReturnFacts facts;
  facts.result = ConversionResult::kNewNotOpened;
  facts.status = status;
  facts.message = message;
  facts.path = path;
  facts.reason = reason;
  return facts;
}

}  // namespace

ReturnFacts returnFacts(ReturnOutcome& outcome, const ReturnPaths& paths) {
  ReturnFacts facts;
  facts.result = outcome.result;
  facts.status = returnStatus(outcome.result);
  facts.path = paths.newPath;
  switch (outcome.result) {
    // The message stays null for these three, and showReturnFacts then prints neither path nor
    // reason, though the path is set.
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
    // A refusal replaces the facts begun above: its own status stands in for returnStatus's, and
    // shownReason, damage and counts keep their defaults.
    case ConversionResult::kLevelRefused: return refusal(kBadLevelStatus, kInvalidLevelMessage, paths.oldPath);
    case ConversionResult::kNameHoldsFolder: return refusal(kUsageStatus, kNameWithFolderMessage, paths.newName);
    case ConversionResult::kNameNotDos:
      return refusal(kNewReturnNotWritten, kCannotOpenNewMessage, paths.newPath, "not a name DOS can hold");
  }
  // For a damaged return the damage text explains the failure, so reason stays empty.
  if (!outcome.status.ok() && outcome.result != ConversionResult::kOldDamaged) facts.reason = reasonOf(outcome.status);
  facts.shownReason = hostReason(outcome.status);
  // Moved out, so the caller must not rely on outcome.damage afterwards; outcome.unnamed is left
  // for workOn to take.
  facts.damage = std::move(outcome.damage);
  facts.counts = outcome.counts;
  return facts;
}

void showReturnFacts(Console& console, FileSystem& fs, const ReturnFacts& facts) {
  if (facts.message != nullptr) {
    showMessage(console, facts.message);
    if (facts.path != nullptr) showMessage(console, facts.path);
    if (!facts.shownReason.empty()) showMessage(console, facts.shownReason.c_str());
  }
  // Outside the test above, so leftovers are told after a successful return as well.
  std::string name;
  Status why;
  while (fs.leftBehind(name, why)) showFailure(console, "Cannot remove temporary file:", name.c_str(), why);
}

}  // namespace rollfwd
