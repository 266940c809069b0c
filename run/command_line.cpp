#include "run/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/text.h"
#include "host/cp437.h"
#include "host/dos_names.h"

namespace rollfwd {

namespace {

constexpr const char* kUsageLines[kScreenRows] = {
    nullptr,
    "Syntax: ROLLFWD [-1] [-2] [-Apath92] [-Bfile92] [-Cpath93] [-Dfile93]",
    nullptr,
    "-1 = Means to get only 1040 personal information.  Default.",
    "-2 = Means to get descriptive info from 1040 & most schedules.",
    nullptr,
    "-A = The drive and/or path where 1992 tax returns are located.",
    "     If not entered, the current path is assumed.",
    nullptr,
    "-B = The filename of the 1992 tax return where data comes from.",
    "     This must have an extension of .R92, but may contain the",
    "     wildcard character (*) to convert several files at once.",
    "     If not entered, *.R92 is assumed.",
    nullptr,
    "-C = The drive and/or path where the 1993 returns are to be saved.",
    "     If not entered, the current path is assumed.",
    nullptr,
    "-D = The filename for the new 1993 tax return.",
    "     The extension must be .R93.  If not entered, the 1992",
    "     filename plus .R93 will be used.  This parameter cannot",
    "     be entered if the wildcard character (*) is entered in -A.",
    nullptr,
    "Example:  ROLLFWD  -1  -AA: -BMYTAX.R92  -CB:",
    "     Would read just the 1040 personal info from MYTAX.R92 on drive A:",
    "     and create a 1993 tax file named MYTAX.R93 on drive B:",
};

// The answer to --help, in this program's own words, each option as the
// README's table gives it; the usage text above is what a wrong command
// line shows.
constexpr char kHelp[] = R"(rollfwd carries the data of 1992 tax returns (.R92) into 1993 return files
(.R93), or prints mailing labels from 1993 returns.

Usage: rollfwd [-1] [-2] [-Apath92] [-Bfile92] [-Cpath93] [-Dfile93]
       rollfwd -Xcontrolfile -Yprogram      (batch mode)

Every argument starts with - and is upper-cased; paths and names hold at
most 69 characters, -X and -Y at most 39.

  -1          carry only the personal information of the main forms
  -2          carry descriptive information from the main forms and most
              schedules (the level used when neither is given)
  -Apath      folder of the old returns; default: the current folder
  -Bfile      old return to convert: a file name, looked for in the -A
              folder; * and ? match as in DOS, so * converts several; the
              extension is always made .R92 (-Bmytax and -Bmytax.txt both
              mean MYTAX.R92); a folder or drive in it is refused
              (-B1992/SMITH.R92: "Invalid -B parameter (1992 filename
              without a folder).", status 255): give the folder with -A;
              default *.R92
  -Cpath      folder for the new returns; default: the current folder
  -Dfile      name of the new return (its extension becomes .R93); not
              allowed with a * in -B
  -Xfile      control file of a batch run; read only together with -Y: -X
              alone is an interactive run that ignores the control file
  -Yprogram   batch mode: the program to hand over to at the end
  -Zc         text attribute: the code of the character c (after
              upper-casing; -Z alone gives 0) colours the screen until the
              first message
  --report=FILE
              append a report of the run to FILE, a host path taken as
              written: a line for the run, one for each return, and a total
  --report-json=FILE
              the same report as JSON, one object a line
  --help      this program's help on standard output, status 0
  --version   the program's name and version on standard output, status 0

The level is 2 unless -1 is given.

Batch mode (-Y): the main tax program names a control file with -X; its
lines give the old and new folders (or a label layout and an output) and
the returns, each with its level. At the end the control file is removed
and the program named by -Y is started in this one's place.

The report (--report, --report-json) gets its lines as each return is done,
and a total at the end; a run stopped by Ctrl-C, SIGTERM or SIGHUP ends it
with the stop and the total so far.

The manual: man rollfwd (the page rollfwd(1); rollfwd.txt beside the Windows
programs). The README (README.md in share/doc/rollfwd of the install,
/usr/share/doc/rollfwd from the package; README.txt beside the Windows
programs) tells the whole story: the exit statuses, the control file,
labels.
)";

constexpr const char* kBanner[] = {
    "",
    "Vantrel(tm) Conversion Utility (1992 -> 1993)",
    "Carries 1992 return data into 1993 return files.",
    "",
    "Press any key when your 1992 data disk is ready......",
    "",
};

// Copies `text` into a fixed field; false, with the field unchanged, when it
// does not fit.
template <size_t N>
bool copyField(char (&field)[N], const char* text) {
  size_t n = std::strlen(text);
  if (n >= N) return false;
  std::memcpy(field, text, n + 1);
  return true;
}

// The text of a control line from `position` on; empty when the line is
// shorter.
const char* from(const char* line, size_t position) {
  size_t n = std::strlen(line);
  return n > position ? line + position : line + n;
}

// A two-character decimal field: leading blanks skipped, an optional sign,
// digits up to the first other character. Characters past the end of the
// line count as the end of the field.
int labelField(const char* line, size_t position) {
  const char* p = from(line, position);
  char field[3] = {};
  for (int i = 0; i < 2 && p[i] != '\0'; ++i) field[i] = p[i];
  const char* c = field;
  while (*c == ' ' || *c == '\t') ++c;
  bool negative = false;
  if (*c == '-' || *c == '+') negative = *c++ == '-';
  int value = 0;
  while (*c >= '0' && *c <= '9') value = value * 10 + (*c++ - '0');
  return negative ? -value : value;
}

}  // namespace

bool usage(Console& console, int& exitStatus) {
  showUsage(console);
  exitStatus = kUsageStatus;
  return false;
}

namespace {

bool fail(Console& console, int& exitStatus, int status, const char* message) {
  showMessage(console, message);
  exitStatus = status;
  return false;
}

void upperCase(char* text) {
  for (; *text != '\0'; ++text) *text = cp437Upper(*text);
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Takes --report=FILE and --report-json=FILE, as written, from anywhere on
// the command line; true when `argument` is one of them.
bool takeReportOption(const char* argument, RunReport& report) {
  constexpr char kTextOption[] = "--report=";
  constexpr char kJsonOption[] = "--report-json=";
  if (startsWith(argument, kTextOption)) {
    report.text.path = argument + std::strlen(kTextOption);
  } else if (startsWith(argument, kJsonOption)) {
    report.json.path = argument + std::strlen(kJsonOption);
  } else {
    return false;
  }
  return true;
}

// The options into `settings`; false for an argument without a dash or
// one too long for its field (`tooLong` is then its option letter).
bool readOptions(int argc, char** argv, RunSettings& settings, RunReport& report, Console& console, char& tooLong) {
  for (int i = 1; i < argc; ++i) {
    char* argument = argv[i];
    // The report's path is a host path: taken as given, never upper-cased.
    if (takeReportOption(argument, report)) continue;
    if (argument[0] != '-') return false;
    // The user's spelling of a path, kept before the argument is upper-cased.
    const char* typed = argument[1] != '\0' ? argument + 2 : argument + 1;
    // Upper-casing keeps the length: what does not fit here does not fit
    // below, where it is refused.
    RunSettings::TypedPaths& kept = settings.typed;
    switch (upperAscii(argument[1])) {
      case 'A': copyField(kept.oldReturnsPath, typed); break;
      case 'C': copyField(kept.newReturnsPath, typed); break;
      case 'X': copyField(kept.controlFilePath, typed); break;
      case 'Y': copyField(kept.returnProgramPath, typed); break;
      default: break;
    }
    upperCase(argument);
    const char* rest = argument[1] != '\0' ? argument + 2 : argument + 1;
    bool fits = true;
    switch (argument[1]) {
      case 'A': fits = copyField(settings.oldReturnsPath, rest); break;
      case 'B': fits = copyField(settings.oldPattern, rest); break;
      case 'C': fits = copyField(settings.newReturnsPath, rest); break;
      case 'D': fits = copyField(settings.newFileName, rest); break;
      case 'X': fits = copyField(settings.controlFilePath, rest); break;
      case 'Y':
        fits = copyField(settings.returnProgramPath, rest);
        settings.batch = true;
        break;
      case 'Z':
        settings.textAttribute = static_cast<uint8_t>(rest[0]);
        console.attribute = settings.textAttribute;
        break;
      default: settings.conversionLevel = argument[1]; break;
    }
    if (!fits) {
      tooLong = argument[1];
      return false;
    }
  }
  return true;
}

}  // namespace

bool parseReturnLine(const char* line, ReturnLine& returnLine) {
  returnLine.level = std::strlen(line) > 2 ? line[2] : '\0';
  char name[kControlLineLength + 1];
  std::strcpy(name, from(line, 3));
  trimRight(name);
  return copyField(returnLine.name, name);
}

namespace {

// The first return line names the first return as -B and -D would.
bool takeFirstReturnLine(const char* line, RunSettings& settings) {
  ReturnLine first;
  if (!parseReturnLine(line, first)) return false;
  settings.conversionLevel = first.level;
  return copyField(settings.oldPattern, first.name) && copyField(settings.newFileName, first.name);
}

// Batch mode: clears the screen and reads the first lines of the control
// file, up to the first return line, which names the first return as -B and
// -D would. A file that ends before a line it needs, or a line or field too
// long, is refused like one that cannot be opened (the caller shows the
// usage text); run.controlFile keeps the later return lines.
bool readControlFile(RunState& run, FileSystem& fs, Console& console) {
  RunSettings& settings = run.settings;
  clearScreen(console);
  // The folders come from the control file's lines, spelled as they stand.
  settings.typed.oldReturnsPath[0] = settings.typed.newReturnsPath[0] = '\0';
  FileFacts facts;
  run.controlFile.opened = fs.readFile(settings.typed.controlFilePath,
                                       OpenMode::kReadControl, run.controlFile.bytes, facts);
  if (!run.controlFile.opened.ok()) return false;
  // The byte-order mark that some editors put before UTF-8 text is no part
  // of the first line.
  const ByteBuffer& bytes = run.controlFile.bytes;
  const bool byteOrderMark = bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0;
  run.controlFile.next = byteOrderMark ? 3 : 0;
  const char* line = controlLineText(run.controlFile);
  auto next = [&] { return readControlLine(run.controlFile) == ControlLine::kRead; };

  if (!next() || !copyField(settings.oldReturnsPath, from(line, 2))) return false;
  if (!next()) return false;
  if (std::strlen(line) > 1 && line[1] == 'L') {
    settings.labels = true;
    LabelLayout& layout = settings.layout;
    int* fields[] = {&layout.labelsAcross, &layout.linesPerLabel, &layout.labelWidth, &layout.gap,
                     &layout.rowsPerPage,  &layout.leftMargin,    &layout.topLines,   &layout.copiesPerReturn};
    for (size_t i = 0; i < 8; ++i) *fields[i] = labelField(line, 2 + 2 * i);
    std::strcpy(settings.newReturnsPath, settings.oldReturnsPath);
    if (!next() || !copyField(settings.labelsOutputName, from(line, 2))) return false;
  } else if (!copyField(settings.newReturnsPath, from(line, 2))) {
    return false;
  }
  return next() && takeFirstReturnLine(line, settings);
}

void appendBackslashToShortPath(char (&path)[kPathFieldSize]) {
  size_t n = std::strlen(path);
  if (n < 3) {
    path[n] = '\\';
    path[n + 1] = '\0';
  }
}

// The end of a text file to DOS, wherever it stands.
constexpr uint8_t kTextEndMark = 0x1A;

void bringLayoutIntoRange(LabelLayout& layout) {
  if (layout.labelsAcross < 1 || layout.labelsAcross > kMaxLabelsAcross) layout.labelsAcross = 1;
  if (layout.leftMargin < 0 || layout.leftMargin > kMaxLeftMargin) layout.leftMargin = 0;
  if (layout.rowsPerPage < 0 || layout.rowsPerPage > kContinuousRowsPerPage) {
    layout.rowsPerPage = kContinuousRowsPerPage;
  }
}

}  // namespace

ControlLine readControlLine(ControlFile& file) {
  const uint8_t* bytes = file.bytes.data();
  const size_t size = file.bytes.size();
  size_t n = 0;
  for (;;) {
    // A last line without its line feed, as many editors save it, is a
    // line all the same. A Ctrl-Z ends the text, as DOS reads a text file:
    // the mark that DOS tools put at the end is no line.
    if (file.next < size && bytes[file.next] == kTextEndMark) file.next = size;
    if (file.next >= size) {
      if (n == 0) return ControlLine::kEnd;
      break;
    }
    uint8_t byte = bytes[file.next++];
    if (byte == '\n') break;
    if (byte == '\r') continue;
    if (n == kControlLineLength) return ControlLine::kTooLong;
    file.line[n++] = static_cast<char>(byte);
  }
  file.line[n] = '\0';
  return ControlLine::kRead;
}

void showUsage(Console& console) {
  console.attribute = kDefaultAttribute;
  clearScreen(console);
  // Without a screen the lines go out as plain lines, with the empty rows
  // between them, so that they read as on the screen.
  for (int row = 1; row < kScreenRows; ++row) {
    const char* text = kUsageLines[row];
    if (text != nullptr) putText(console, static_cast<uint8_t>(row), 1, text);
    logLine(console, text != nullptr ? text : "");
  }
}

void joinPath(char (&result)[kComposedPathSize], const char* path, const char* name) {
  size_t n = std::strlen(path);
  std::memcpy(result, path, n);
  char last = n > 0 ? path[n - 1] : '\0';
  if (n > 0 && last != '\\' && last != '/' && last != ':') result[n++] = '\\';
  appendText(result, sizeof result, n, name);
}

bool composeReturnPaths(RunState& run) {
  const RunSettings& settings = run.settings;
  joinPath(run.inputPath, settings.oldReturnsPath, run.currentReturn);
  char name[kPathFieldSize + 4];
  std::strcpy(name, settings.newFileName[0] != '\0' ? settings.newFileName : run.currentReturn);
  cutToDosNameLength(name);
  setExtension(name, sizeof name, ".R93");
  joinPath(run.outputPath, settings.newReturnsPath, name);
  const char* lastName = lastComponent(name);
  return isAllowedDosFileName(lastName) && fitsDosName(lastName);
}

std::string returnLevels(const RunSettings& settings, ControlFile& file) {
  std::string levels;
  auto note = [&levels](ConversionLevel level) {
    if (isConversionLevel(level) && levels.find(level) == std::string::npos) levels += level;
  };
  note(settings.conversionLevel);
  if (settings.batch && !settings.labels) {
    const size_t next = file.next;
    ReturnLine line;
    while (readControlLine(file) == ControlLine::kRead && parseReturnLine(controlLineText(file), line)) {
      note(line.level);
    }
    file.next = next;
  }
  std::sort(levels.begin(), levels.end());
  return levels;
}

bool setExtension(char* name, size_t size, const char* extension) {
  const char* period = std::strchr(name, '.');
  size_t stem = period != nullptr ? static_cast<size_t>(period - name) : std::strlen(name);
  size_t n = std::strlen(extension);
  if (stem + n >= size) return false;
  std::memcpy(name + stem, extension, n + 1);
  return true;
}

namespace {

// --help and --version, as typed, anywhere on the command line: the answer
// goes to standard output as plain text, so that it can be read, piped or
// saved, and the run ends with status 0 before anything else happens.
bool answerLongOption(int argc, char** argv, int& exitStatus) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kHelp, stdout);
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("rollfwd %s\n", ROLLFWD_VERSION);
    } else {
      continue;
    }
    std::fflush(stdout);
    exitStatus = 0;
    return true;
  }
  return false;
}

// The arguments (upper-cased in place) into run.settings; --help and
// --version answer on standard output and end the run with status 0.
bool readArguments(int argc, char** argv, RunState& run, Console& console, int& exitStatus) {
  if (answerLongOption(argc, argv, exitStatus)) return false;
  char tooLong = '\0';
  if (readOptions(argc, argv, run.settings, run.report, console, tooLong)) return true;
  usage(console, exitStatus);
  if (tooLong != '\0') {
    // Said after the usage text: which argument, and how long its field is.
    const bool shortField = tooLong == 'X' || tooLong == 'Y';
    char message[48];
    std::snprintf(message, sizeof message, "-%c too long (at most %d characters)", tooLong,
                  static_cast<int>((shortField ? kShortFieldSize : kPathFieldSize) - 1));
    showMessage(console, message);
  }
  return false;
}

// Holds the folder at `path` for the run. A folder that is not there fails
// with `missing`, one that cannot be looked at with `unreadable`; either
// message is followed by the folder and the host's reason (for a name that
// more than one folder matches in another letter case, why it names none).
// Both end the run with `status`.
bool holdRunFolder(FileSystem& fs, Console& console, const char* path, const char* typed, int status,
                   const char* missing, const char* unreadable, int& exitStatus) {
  Status held = fs.holdTypedFolder(path, typedPath(typed, path));
  if (held.ok()) return true;
  showFailure(console, held.code == StatusCode::kNotFound ? missing : unreadable, path, held);
  exitStatus = status;
  return false;
}

// The label layout brought into range; the level, the two folders and a
// wildcard with a new name, in that order.
bool checkSettings(RunSettings& settings, FileSystem& fs, Console& console, int& exitStatus) {
  bringLayoutIntoRange(settings.layout);
  appendBackslashToShortPath(settings.oldReturnsPath);
  appendBackslashToShortPath(settings.newReturnsPath);
  RunSettings::TypedPaths& typed = settings.typed;
  if (typed.oldReturnsPath[0] != '\0') appendBackslashToShortPath(typed.oldReturnsPath);
  if (typed.newReturnsPath[0] != '\0') appendBackslashToShortPath(typed.newReturnsPath);

  if (!settings.labels && !isConversionLevel(settings.conversionLevel)) {
    return fail(console, exitStatus, kBadLevelStatus, kInvalidLevelMessage);
  }
  // Both folders are opened here, once: the run reads and writes in them,
  // and nowhere else, whatever their paths come to name meanwhile.
  if (!holdRunFolder(fs, console, settings.oldReturnsPath, typed.oldReturnsPath, kBadOldPathStatus,
                     "Invalid -A parameter (drive for 1992 returns).", kCannotReadOldFolderMessage, exitStatus) ||
      !holdRunFolder(fs, console, settings.newReturnsPath, typed.newReturnsPath, kBadNewPathStatus,
                     "Invalid -C parameter (drive for 1993 returns).", "Cannot read 1993 tax return folder:",
                     exitStatus)) {
    return false;
  }
  if (std::strchr(settings.oldPattern, '*') != nullptr && settings.newFileName[0] != '\0') {
    showMessage(console, "Can't use 1992 filename with a wildcard character");
    return fail(console, exitStatus, kWildcardWithNameStatus, "in the 1992 filename.");
  }
  // The search looks in the -A folder, and the return converted is the one
  // found there: a name with a folder or drive of its own would be found in
  // one place and opened in another.
  if (holdsFolder(settings.oldPattern)) return fail(console, exitStatus, kUsageStatus, kNameWithFolderMessage);
  return true;
}

// The banner of an interactive run and its key wait.
void showBanner(Console& console) {
  for (const char* line : kBanner) showMessage(console, line);
  waitKey(console);
}

// The first matching old return (new return in a labels run) into
// run.currentReturn.
bool findFirstReturn(RunState& run, ReturnSearch& search, Console& console, int& exitStatus) {
  RunSettings& settings = run.settings;
  if (!setExtension(settings.oldPattern, sizeof settings.oldPattern, ".R92")) return usage(console, exitStatus);
  if (settings.labels) setExtension(settings.oldPattern, sizeof settings.oldPattern, ".R93");

  joinPath(run.searchPattern, settings.oldReturnsPath, settings.oldPattern);
  if (Status found = search.findFirst(run.searchPattern, run.currentReturn); !found.ok()) {
    if (found.code == StatusCode::kNotFound) {
      return fail(console, exitStatus, kNoReturnFoundStatus, "1992 tax return file not found.");
    }
    // A folder that cannot be read to its end is not a folder without returns.
    showFailure(console, kCannotReadOldFolderMessage, settings.oldReturnsPath, found);
    exitStatus = kBadOldPathStatus;
    return false;
  }
  return true;
}

}  // namespace

bool startRun(int argc, char** argv, RunState& run, HostFileSystem& fs, Console& console, int& exitStatus) {
  RunSettings& settings = run.settings;
  // The current drive's folder, or its root when the host cannot tell.
  int currentDrive = fs.currentDrive();
  char directory[kCurrentDirectorySize] = {static_cast<char>('@' + currentDrive), ':', '\\', '\0'};
  fs.currentDirectory(currentDrive, directory);
  std::strcpy(settings.oldReturnsPath, directory);
  std::strcpy(settings.newReturnsPath, directory);

  if (!readArguments(argc, argv, run, console, exitStatus)) return false;
  if (settings.batch && !readControlFile(run, fs, console)) {
    usage(console, exitStatus);
    if (!run.controlFile.opened.ok()) {
      showFailure(console, "Cannot open control file:", settings.controlFilePath, run.controlFile.opened);
    }
    return false;
  }
  if (!checkSettings(settings, fs, console, exitStatus)) return false;
  if (!settings.batch) showBanner(console);
  return findFirstReturn(run, fs, console, exitStatus);
}

}  // namespace rollfwd
