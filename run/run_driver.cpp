#include "run/run_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console/text.h"
#include "host/dos_names.h"
#include "returns/convert_return.h"
#include "run/command_line.h"
#include "run/output_guard.h"

namespace rollfwd {

namespace {

constexpr char kCannotSyncControlFolderMessage[] = "Cannot sync folder of control file:";

// The output path: the new returns path and the new file name (cut to 8.3
// as DOS cuts it), or the return's own name, with the extension .R93 on the
// name only. False when that name cannot name a DOS file the next year's
// search finds (a wildcard, a colon, a blank, nothing before the extension):
// no such file is made.
bool composeOutputPath(RunState& run) {
  const RunSettings& settings = run.settings;
  char name[kPathFieldSize + 4];
  std::strcpy(name, settings.newFileName[0] != '\0' ? settings.newFileName : run.currentReturn);
  cutToDosNameLength(name);
  setExtension(name, sizeof name, ".R93");
  joinPath(run.outputPath, settings.newReturnsPath, name);
  const char* lastName = lastComponent(name);
  return isAllowedDosFileName(lastName) && fitsDosName(lastName);
}

bool isConversionLevel(ConversionLevel level) { return level == '1' || level == '2'; }

// A later control line whose name holds a folder or a drive: refused as the
// first line's is, for that return alone (the first line's name was
// checked with the settings, and -D is no control line).
bool laterNameHoldsFolder(const RunState& run) { return run.settings.batch && holdsFolder(run.settings.newFileName); }

void showNameWithFolder(const RunState& run, Console& console) {
  showMessage(console, kNameWithFolderMessage);
  showMessage(console, run.settings.newFileName);
}

// One return of a conversion run. A control line may name a level other
// than 1 or 2 after the first: that return is refused before any file is
// touched, as the first line would have been.
int convertOne(RunState& run, const RunServices& services, bool nameAllowed) {
  Console& console = services.console;
  ReturnFacts& facts = run.report.facts;
  facts = ReturnFacts();
  if (!isConversionLevel(run.settings.conversionLevel)) {
    showMessage(console, kInvalidLevelMessage);
    showMessage(console, run.inputPath);
    facts.result = ConversionResult::kNewNotOpened;
    facts.message = kInvalidLevelMessage;
    return kBadLevelStatus;
  }
  if (laterNameHoldsFolder(run)) {
    showNameWithFolder(run, console);
    facts.result = ConversionResult::kNewNotOpened;
    facts.message = kNameWithFolderMessage;
    return kUsageStatus;
  }
  if (!nameAllowed) {
    showMessage(console, kCannotOpenNewMessage);
    showMessage(console, run.outputPath);
    facts.result = ConversionResult::kNewNotOpened;
    facts.message = kCannotOpenNewMessage;
    facts.reason = "not a name DOS can hold";
    return kNewReturnNotWritten;
  }
  return services.work.convertReturn(run, run.inputPath, run.outputPath);
}

// Every new return waiting in the group commit gets its name: their data
// made durable in one step, then each named in turn (a name taken
// meanwhile asked about there), then their folder synced; only then do
// their report lines, and those of the returns between them, follow, in
// the order of the returns. The last return's status is the run's.
void nameWaitingReturns(RunState& run, const RunServices& services) {
  if (run.waiting.empty()) return;
  bool unnamed = false;
  for (const WaitingReturn& waiting : run.waiting) unnamed = unnamed || waiting.unnamed.file != nullptr;
  if (unnamed) {
    const Status durable = services.fs.makeWrittenDurable();
    for (WaitingReturn& waiting : run.waiting) {
      if (waiting.unnamed.file != nullptr) waiting.status = services.work.nameWrittenReturn(run, waiting, durable);
    }
    // The names last before the report calls the returns converted.
    if (Status synced = services.fs.syncFolders(); !synced.ok() && run.folderSyncFailure.ok()) {
      run.folderSyncFailure = synced;
    }
  }
  RunReport& report = run.report;
  for (WaitingReturn& waiting : run.waiting) {
    if (!report.asked()) continue;
    report.facts = std::move(waiting.facts);
    report.facts.status = waiting.status;
    reportConversion(report, waiting.name, services.console);
  }
  run.lastStatus = run.waiting.back().status;
  run.waiting.clear();
}

// The return just worked on joins the group commit's wait: its new return
// if it waits for its name, its report line and status in any case, behind
// the others. A full group is named at once.
void waitForNames(RunState& run, const RunServices& services) {
  WaitingReturn& waiting = run.waiting.emplace_back();
  std::memcpy(waiting.name, run.currentReturn, sizeof waiting.name);
  waiting.facts = std::move(run.report.facts);
  waiting.status = run.lastStatus;
  waiting.unnamed = std::move(run.unnamed);
  run.unnamed = UnnamedReturn{};
  // Returns that wait only for their lines are kept in bounds too.
  constexpr size_t kLinesWaitingAtMost = 4096;
  size_t unnamed = 0;
  for (const WaitingReturn& w : run.waiting) unnamed += w.unnamed.file != nullptr ? 1 : 0;
  if (unnamed >= services.fs.groupCommitRoom() || run.waiting.size() >= kLinesWaitingAtMost) {
    nameWaitingReturns(run, services);
  }
}

// One return: converted, or gathered into labels once per copy. False when
// the labels output failed and the run must end at once.
bool workOn(RunState& run, const RunServices& services) {
  RunSettings& settings = run.settings;
  joinPath(run.inputPath, settings.oldReturnsPath, run.currentReturn);
  bool nameAllowed = composeOutputPath(run);
  RunReport& report = run.report;
  if (!settings.labels) {
    run.lastStatus = convertOne(run, services, nameAllowed);
    if (run.unnamed.file != nullptr || !run.waiting.empty()) {
      waitForNames(run, services);
    } else if (report.asked()) {
      report.facts.status = run.lastStatus;
      reportConversion(report, run.currentReturn, services.console);
    }
    return true;
  }
  if (laterNameHoldsFolder(run)) {
    showNameWithFolder(run, services.console);
    if (report.asked()) {
      reportLabels(report, settings.newFileName, settings.labelsOutputName, settings.layout.copiesPerReturn,
                   hostFailure(StatusCode::kNotFound, "the name holds a folder"), services.console);
    }
    return true;
  }
  Status gathered = okStatus();
  bool printed = true;
  for (int copy = 0; copy < settings.layout.copiesPerReturn && printed; ++copy) {
    Status status = services.labels.collectLabelData(run, run.outputPath);
    if (gathered.ok()) gathered = status;
    printed = services.labels.emitLabelRow(run);
  }
  // A return gathered into the row whose output then failed was gathered
  // all the same: the report tells of it before the run ends.
  if (report.asked()) {
    reportLabels(report, lastComponent(run.outputPath), settings.labelsOutputName, settings.layout.copiesPerReturn,
                 gathered, services.console);
  }
  return printed;
}

enum class Next { kReturn, kDone, kUnreadable, kFolderUnreadable };

// The next return: the next control line in batch mode (its level and its
// name, cut to 8.3 length as the return's file name), the next match of the
// search otherwise.
Next nextReturn(RunState& run, const RunServices& services) {
  ReturnSearch& search = services.fs;
  RunSettings& settings = run.settings;
  if (!settings.batch) {
    Status found = search.findNext(run.currentReturn);
    if (found.ok()) return Next::kReturn;
    if (found.code == StatusCode::kNotFound) return Next::kDone;
    nameWaitingReturns(run, services);
    showFailure(services.console, kCannotReadOldFolderMessage, settings.oldReturnsPath, found);
    if (run.report.asked()) {
      reportRunEnd(run.report, settings.oldReturnsPath, kCannotReadOldFolderMessage, reasonOf(found),
                   kBadOldPathStatus, services.console);
    }
    return Next::kFolderUnreadable;
  }

  ControlLine read = readControlLine(run.controlFile);
  if (read == ControlLine::kEnd) return Next::kDone;
  ReturnLine line;
  if (read == ControlLine::kTooLong || !parseReturnLine(controlLineText(run.controlFile), line)) return Next::kUnreadable;
  settings.conversionLevel = line.level;
  std::strcpy(settings.newFileName, line.name);
  char name[kPathFieldSize + 4];
  size_t length = appendText(name, sizeof name, 0, line.name);
  appendText(name, sizeof name, length, ".R92");
  name[kFileNameSize - 1] = '\0';
  std::strcpy(run.currentReturn, name);
  return Next::kReturn;
}

// Makes the new names lasting; false, with the host's reason shown (and
// reported), when the host could not. A run whose new returns may not last
// is no success.
bool syncFolders(RunState& run, const RunServices& services) {
  Status synced = services.fs.syncFolders();
  // A group commit's sync that failed is told here, once, with the rest:
  // taken whether or not this sync fails too, so that no later sync tells
  // it again.
  Status earlier = std::exchange(run.folderSyncFailure, okStatus());
  if (synced.ok()) synced = std::move(earlier);
  if (synced.ok()) return true;
  showFailure(services.console, "Cannot sync 1993 tax return folder:", run.settings.newReturnsPath, synced);
  run.foldersNotSynced = true;
  if (run.report.asked()) {
    reportRunEnd(run.report, run.settings.newReturnsPath, "Cannot sync 1993 tax return folder:", hostReason(synced),
                 kNewReturnNotWritten, services.console);
  }
  return false;
}

// A batch run's control file removed, and its removal made lasting, with a
// message of its own when either fails (the new returns' folders were
// synced before).
void removeControlFile(RunState& run, const RunServices& services) {
  const RunSettings& settings = run.settings;
  const char* path = settings.controlFilePath;
  if (Status removed = services.fs.remove(settings.typed.controlFilePath); !removed.ok()) {
    showFailure(services.console, "Cannot remove control file:", path, removed);
    return;
  }
  Status synced = services.fs.syncFolders();
  if (synced.ok()) return;
  showFailure(services.console, kCannotSyncControlFolderMessage, path, synced);
  if (run.report.asked()) {
    reportRunEnd(run.report, path, kCannotSyncControlFolderMessage, hostReason(synced), run.lastStatus,
                 services.console);
  }
}

// The total of a run with a report, and the report made lasting: at the
// end of the run, and before the hand-over, so that the return program
// reads it whole.
void finishReport(RunState& run, Console& console) {
  if (!run.report.asked()) return;
  reportTotal(run.report, console);
  syncReports(run.report, console);
}

// A labels output that would land on a return or on the control file is
// refused before the first return, as one that cannot be opened is later.
// A device name is no file: only its name is looked at.
bool labelsOutputAllowed(RunState& run, FileSystem& fs, const FileIdentity* controlFile, Console& console) {
  const char* name = run.settings.labelsOutputName;
  const char* refusal = outputRefusal(name, namesDosDevice(name) ? FileIdentity{} : fs.identify(name), controlFile);
  if (refusal == nullptr) return true;
  showMessage(console, kCannotOpenLabelsMessage);
  showMessage(console, refusal);
  run.report.facts.message = kCannotOpenLabelsMessage;
  run.report.facts.reason = refusal;
  return false;
}

int abnormalEnd(RunState& run, const RunServices& services) {
  nameWaitingReturns(run, services);
  if (run.report.asked()) {
    const ReturnFacts& facts = run.report.facts;
    reportRunEnd(run.report, run.settings.labelsOutputName,
                 facts.message != nullptr ? facts.message : "abnormal program termination", facts.reason,
                 kAbnormalEndStatus, services.console);
    finishReport(run, services.console);
  }
  run.labelOutput.file.reset();
  flushMessageLog(services.console);
  if (services.console.terminal != nullptr) services.console.terminal->flush();
  std::fputs("\r\nabnormal program termination\r\n", services.errors);
  std::fflush(services.errors);
  return kAbnormalEndStatus;
}

// A run that ends before its returns: every file closed, the control file
// left for the main tax program.
int endEarly(RunState& run, int exitStatus) {
  run.labelOutput.file.reset();
  return exitStatus;
}

// The levels the run's returns ask for, each once, in order ("12"): the
// level of an interactive run; every valid level of a batch run's return
// lines, the later ones read ahead without taking them.
std::string runLevels(RunState& run) {
  std::string levels;
  auto note = [&levels](ConversionLevel level) {
    if (isConversionLevel(level) && levels.find(level) == std::string::npos) levels += level;
  };
  note(run.settings.conversionLevel);
  if (run.settings.batch && !run.settings.labels) {
    ControlFile& file = run.controlFile;
    const size_t next = file.next;
    char taken[sizeof file.line];
    std::memcpy(taken, file.line, sizeof taken);
    ReturnLine line;
    while (readControlLine(file) == ControlLine::kRead && parseReturnLine(controlLineText(file), line)) {
      note(line.level);
    }
    file.next = next;
    std::memcpy(file.line, taken, sizeof taken);
  }
  std::sort(levels.begin(), levels.end());
  return levels;
}

// The places of the run as the host names them, for the report.
RunPlaces runPlaces(RunState& run, FileSystem& fs) {
  const RunSettings& settings = run.settings;
  RunPlaces places;
  const RunSettings::TypedPaths& typed = settings.typed;
  places.oldFolder = fs.hostPathOf(typedPath(typed.oldReturnsPath, settings.oldReturnsPath));
  places.newFolder = fs.hostPathOf(typedPath(typed.newReturnsPath, settings.newReturnsPath));
  if (settings.batch) places.controlFile = fs.hostPathOf(typed.controlFilePath);
  places.levels = runLevels(run);
  return places;
}

// The road of a run: its defaults, the arguments (and control file), the
// checks, the banner, the first return; then each return in turn, and the
// end of the run.
int runReturns(int argc, char** argv, RunState& run, const RunServices& services) {
  FileSystem& fs = services.fs;
  Console& console = services.console;
  RunSettings& settings = run.settings;

  initMessageLine(console);
  // The current drive's folder, or its root when the host cannot tell.
  int currentDrive = fs.currentDrive();
  char directory[kCurrentDirectorySize] = {static_cast<char>('@' + currentDrive), ':', '\\', '\0'};
  fs.currentDirectory(currentDrive, directory);
  std::strcpy(settings.oldReturnsPath, directory);
  std::strcpy(settings.newReturnsPath, directory);

  int exitStatus = 0;
  if (!readArguments(argc, argv, run, console, exitStatus)) return endEarly(run, exitStatus);
  if (settings.batch && !readControlFile(run, fs, console)) {
    usage(console, exitStatus);
    if (!run.controlFile.opened.ok()) {
      showFailure(console, "Cannot open control file:", settings.controlFilePath, run.controlFile.opened);
    }
    return endEarly(run, exitStatus);
  }
  if (!checkSettings(settings, fs, console, exitStatus)) return endEarly(run, exitStatus);
  if (!settings.batch) showBanner(console);
  if (!findFirstReturn(run, services.fs, console, exitStatus)) return endEarly(run, exitStatus);
  // A return program that could not be started at the end is found before
  // the first return: nothing is converted for a hand-over that cannot be.
  if (settings.batch) {
    const char* program = settings.typed.returnProgramPath;
    if (Status startable = services.process.checkProgram(program); !startable.ok()) {
      showFailure(console, "Cannot start return program:", settings.returnProgramPath, startable);
      return endEarly(run, kHandOverFailedStatus);
    }
  }
  // The report is opened once the run is sure to work on returns: one that
  // cannot be opened ends it before the first, as a labels output does.
  // Neither may land on a return or on the control file.
  FileIdentity controlFile;
  if (settings.batch) controlFile = fs.identify(settings.typed.controlFilePath);
  const FileIdentity* control = settings.batch ? &controlFile : nullptr;
  if (run.report.asked()) {
    if (!openReports(run.report, services.fs, control, console)) return endEarly(run, kAbnormalEndStatus);
    reportRunStart(run.report, settings, runPlaces(run, fs), services.startTime, console);
  }
  if (settings.labels && !labelsOutputAllowed(run, services.fs, control, console)) return abnormalEnd(run, services);
  setLeftMargin(run.labelOutput, settings.layout.leftMargin);
  run.lineIndex = buildLineIndex();

  while (!run.done) {
    if (!workOn(run, services)) return abnormalEnd(run, services);
    switch (nextReturn(run, services)) {
      case Next::kReturn: break;
      case Next::kDone: run.done = true; break;
      case Next::kFolderUnreadable:
        // The returns not yet reached are unknown: the run stops here.
        run.lastStatus = kBadOldPathStatus;
        run.done = true;
        break;
      case Next::kUnreadable:
        // A control line that does not fit is refused like an unreadable
        // control file; the control file stays for the main tax program.
        nameWaitingReturns(run, services);
        usage(console, exitStatus);
        if (run.report.asked()) {
          reportRunEnd(run.report, settings.controlFilePath, "a return line cannot be read", "", exitStatus, console);
          finishReport(run, console);
        }
        return endEarly(run, exitStatus);
    }
  }

  // Every converted return has its name, and its data and name reach the
  // disk, before the report's last lines and total, which tells when they
  // could not, and before the control file goes and the return program
  // starts.
  nameWaitingReturns(run, services);
  if (run.report.asked() && !settings.batch) {
    std::vector<std::string> passedOver;
    services.fs.namesPassedOver(passedOver);
    for (const std::string& name : passedOver) reportPassedOver(run.report, name.c_str(), console);
  }
  if (settings.labels && !services.labels.finishLabels(run)) return abnormalEnd(run, services);
  syncFolders(run, services);
  // The control file's removal reaches the disk before the total too.
  if (settings.batch) removeControlFile(run, services);
  finishReport(run, console);
  run.labelOutput.file.reset();
  if (!settings.batch) return run.lastStatus;

  flushMessageLog(console);
  if (console.terminal != nullptr) {
    console.terminal->present(console.screen);
    console.terminal->flush();
  }
  showFailure(console, "Cannot start return program:", settings.returnProgramPath,
              services.process.handOver(settings.typed.returnProgramPath));
  return kHandOverFailedStatus;
}

}  // namespace

int runDriver(int argc, char** argv, RunState& run, const RunServices& services) {
  int status = runReturns(argc, argv, run, services);
  // No road out of the run leaves a new return waiting for its name.
  nameWaitingReturns(run, services);
  // Every folder a return was written to or removed from since, synced; a
  // run whose new returns may not last is no success.
  syncFolders(run, services);
  if (run.foldersNotSynced && status == kReturnConverted) status = kNewReturnNotWritten;
  flushMessageLog(services.console);
  return status;
}

}  // namespace rollfwd
