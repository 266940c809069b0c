// The command line and the control file: options into RunSettings, the
// checks that run before any return is touched (each with its message and
// exit status), the banner, and the search for the first return.
#pragma once

#include <cstring>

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
// Shown with the old returns folder when its listing cannot be read, at
// the start or part-way (exit status kBadOldPathStatus).
constexpr char kCannotReadOldFolderMessage[] = "Cannot read 1992 tax return folder:";

// Shows the usage text and sets the exit status for it; returns false.
bool usage(Console& console, int& exitStatus);

constexpr char kInvalidLevelMessage[] = "Invalid conversion option. Must be -1 or -2";
// A return's name from -B or a control line with a folder or a drive of its
// own: the return would be read, and written, outside the run's folders.
constexpr char kNameWithFolderMessage[] = "Invalid -B parameter (1992 filename without a folder).";
inline bool holdsFolder(const char* name) { return std::strpbrk(name, "\\/:") != nullptr; }

enum class ControlLine {
  kRead,     // a whole line, NUL-terminated, in the control file's line
  kEnd,      // the end of the file, no line before it
  kTooLong,  // more than kControlLineLength characters before the line feed
};

// Takes the next line of the control file up to its line feed, or up to
// the end of the file for a last line without one, dropping carriage
// returns. A Ctrl-Z ends the file.
ControlLine readControlLine(ControlFile& file);
// The text of the line readControlLine took.
inline const char* controlLineText(const ControlFile& file) { return file.line; }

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

// A return line of the control file: the conversion level at position 2
// ('\0' when the line is shorter) and the return's name from position 3 on,
// trailing blanks removed. False when the name does not fit.
struct ReturnLine {
  ConversionLevel level = '\0';
  char name[kPathFieldSize] = {};
};
bool parseReturnLine(const char* line, ReturnLine& returnLine);

// The steps of a run's start, in their order. Each returns true when the
// run goes on; otherwise its message is shown and `exitStatus` set.
//
// The arguments (upper-cased in place) into run.settings; --help and
// --version answer on standard output and end the run with status 0.
bool readArguments(int argc, char** argv, RunState& run, Console& console, int& exitStatus);
// Batch mode: clears the screen and reads the first lines of the control
// file, up to the first return line, which names the first return as -B and
// -D would. A file that ends before a line it needs, or a line or field too
// long, is refused like one that cannot be opened (the caller shows the
// usage text); run.controlFile keeps the later return lines.
bool readControlFile(RunState& run, FileSystem& fs, Console& console);
// The level, the two folders and a wildcard with a new name, in that order.
bool checkSettings(RunSettings& settings, FileSystem& fs, Console& console, int& exitStatus);
// The banner of an interactive run and its key wait.
void showBanner(Console& console);
// The first matching old return (new return in a labels run) into
// run.currentReturn, and the label layout brought into range.
bool findFirstReturn(RunState& run, ReturnSearch& search, Console& console, int& exitStatus);

}  // namespace rollfwd
