// The command line and the control file: options into RunSettings, the
// checks that run before any return is touched (each with its message and
// exit status), the banner, and the search for the first return.
#pragma once

#include "console/console.h"
#include "host/file_system.h"
#include "returns/records.h"
#include "run/run_state.h"

namespace rollfwd {

// Exit statuses of the checks. The usage status is -1 to the program, 255
// to the host.
constexpr int kUsageStatus = 255;
constexpr int kBadLevelStatus = 1;
constexpr int kBadOldPathStatus = 2;
constexpr int kBadNewPathStatus = 3;
constexpr int kWildcardWithNameStatus = 4;
constexpr int kNoReturnFoundStatus = 6;

constexpr char kInvalidLevelMessage[] = "Invalid conversion option. Must be -1 or -2";

enum class ControlLine {
  kRead,     // a whole line, NUL-terminated, in the buffer
  kEnd,      // end of file or a read error before the line feed
  kTooLong,  // more than kControlLineLength characters before the line feed
};

// Reads up to a line feed into the buffer, dropping carriage returns. A last
// line without its line feed is not delivered.
ControlLine readControlLine(FileSystem& fs, FileHandle file, RecordBuffer& buffer);
// The text of the line readControlLine left in the buffer.
const char* controlLineText(const RecordBuffer& buffer);

// Clears the screen in attribute 7 and writes the usage text.
void showUsage(Console& console);

// Replaces everything from the first period of `name` on by `extension`, or
// appends it when there is no period. False, with `name` unchanged, when the
// result would not fit in `size` bytes.
bool setExtension(char* name, size_t size, const char* extension);

// A returns path, a backslash unless the path already ends in one (A:\ and
// C:\ get none, and neither does C:\TAX\ or a host path ending in '/'), and
// a name. A three-letter folder such as OLD gets its backslash like any
// other. Any path field and any name field fit.
void joinPath(char (&result)[kComposedPathSize], const char* path, const char* name);

// Reads the arguments (upper-cased in place) and, in batch mode, the first
// lines of the control file into run.settings, runs the checks, shows the
// banner and finds the first return (run.currentReturn). Returns true when
// the run goes on; otherwise the message is shown and `exitStatus` is set.
// In batch mode run.controlFile stays open after the first return line.
bool parseCommandLine(int argc, char** argv, RunState& run, FileSystem& fs, Console& console, int& exitStatus);

}  // namespace rollfwd
