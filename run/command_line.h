// The command line and the control file: options into RunSettings, the
// checks that run before any return is touched (each with its message and
// exit status), the banner, and the search for the first return.
#pragma once

#include <cstring>
#include <string>

#include "console/console.h"
#include "host/file_system.h"
#include "host/host_file_system.h"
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
inline bool isConversionLevel(ConversionLevel level) { return level == '1' || level == '2'; }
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

// The paths of the return the run is at, run.currentReturn: the old
// returns path and its name into run.inputPath; into run.outputPath the new
// returns path and the new file name (cut to 8.3 as DOS cuts it), or the
// return's own name, with the extension .R93 on the name only. False when
// that name cannot name a DOS file the next year's search finds (a
// wildcard, a colon, a blank, nothing before the extension): no such file
// is made.
bool composeReturnPaths(RunState& run);

// The levels the run's returns ask for, each once, in order ("12"): the
// level of an interactive run; every valid level of a batch run's return
// lines, the later ones read ahead without taking them.
std::string returnLevels(const RunSettings& settings, ControlFile& file);

// A return line of the control file: the conversion level at position 2
// ('\0' when the line is shorter) and the return's name from position 3 on,
// trailing blanks removed. False when the name does not fit.
struct ReturnLine {
  ConversionLevel level = '\0';
  char name[kPathFieldSize] = {};
};
bool parseReturnLine(const char* line, ReturnLine& returnLine);

// The start of a run, each step in its order: the current folder as both
// returns folders, the arguments (upper-cased in place; --help and
// --version answer on standard output and end the run with status 0), a
// batch run's control file up to its first return line, the checks of the
// level, the folders (held for the rest of the run) and the names, the
// banner of an interactive run, and the first return into
// run.currentReturn. False, with the message shown and `exitStatus` set,
// when the run ends there.
bool startRun(int argc, char** argv, RunState& run, HostFileSystem& fs, Console& console, int& exitStatus);

}  // namespace rollfwd
