// What the run makes of one return's outcome (returns/convert_return.h):
// the message the screen shows, with the path under it and the host's
// reason under that, and for the report the same message, the reason in
// its words, the damage, what carried and the return's status. One
// function makes them for the screen and the report alike.
#pragma once

#include <string>

#include "console/console.h"
#include "host/file_system.h"
#include "returns/carry_summary.h"
#include "returns/convert_return.h"

namespace rollfwd {

// Shown with the new path when the new return cannot be created.
constexpr char kCannotOpenNewMessage[] = "Cannot open 1993 tax return:";

// The paths of the return worked on, as the screen shows them.
struct ReturnPaths {
  const char* oldPath;
  const char* newPath;
  const char* newName;  // the new name as the control line gave it
};

struct ReturnFacts {
  ConversionResult result = ConversionResult::kConverted;
  int status = 0;                 // 0, 7, 8; 1 for a bad level, 255 for a name with a folder
  const char* message = nullptr;  // the failure's message; none for a return converted or skipped
  const char* path = nullptr;     // shown under the message, while the return is worked on
  std::string shownReason;        // the host's reason, shown under the path
  std::string reason;             // the report's: the host's reason, or what was refused
  std::string damage;             // of a damaged old return: the record, its offset and why
  CarryCounts counts;
};

// The facts of `outcome`, whose damage they take.
ReturnFacts returnFacts(ReturnOutcome& outcome, const ReturnPaths& paths);

// The message, the path and the host's reason, each on its own line
// (nothing for a return without a failure), then each temporary file the
// host could not remove.
void showReturnFacts(Console& console, FileSystem& fs, const ReturnFacts& facts);

}  // namespace rollfwd
