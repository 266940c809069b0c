#include "run/run_driver.h"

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
constexpr char kCannotSyncNewFolderMessage[] = "Cannot sync 1993 tax return folder:";

// A later control line whose name holds a folder or a drive: refused as the
// first line's is, for that return alone (the first line's name was
// checked with the settings, and -D is no control line).
bool laterNameHoldsFolder(const RunSettings& settings) { return settings.batch && holdsFolder(settings.newFileName); }

ReturnOutcome refused(ConversionResult result) {
  ReturnOutcome outcome;
  outcome.result = result;
  return outcome;
}

// One return of a conversion run. A control line may name a level other
// than 1 or 2 after the first: that return is refused before any file is
// touched, as the first line would have been.
ReturnOutcome convertOne(RunState& run, ReturnWork& work, bool nameAllowed) {
  const RunSettings& settings = run.settings;
  if (!isConversionLevel(settings.conversionLevel)) return refused(ConversionResult::kLevelRefused);
  if (laterNameHoldsFolder(settings)) return refused(ConversionResult::kNameHoldsFolder);
  if (!nameAllowed) return refused(ConversionResult::kNameNotDos);
  run.converter.level = settings.conversionLevel;
  return work.convertOnScreen(run.converter, run.inputPath, run.outputPath, settings.batch);
}

// Every new return waiting in the group commit gets its name: their data
// made durable in one step, then each named in turn (a name taken
// meanwhile asked about there), then their folder synced; only then are
// the waiting lines written, in the order of the run. The last return's
// status is the run's. Every line of the report after the first is
// written here.
void nameWaitingReturns(RunState& run, const RunServices& services) {
  if (run.waiting.empty()) return;
  if (run.namesWaiting > 0) {
    const Status durable = services.fs.makeWrittenDurable();
    for (WaitingLine& waiting : run.waiting) {
      if (waiting.unnamed.file == nullptr) continue;
      ReturnOutcome outcome = services.work.nameOnScreen(waiting.unnamed, durable);
      // Only the new return's own failures come at its naming: the old
      // path is shown by none of them. What carried was counted before.
      const char* newPath = waiting.unnamed.newPath.c_str();
      ReturnFacts named = returnFacts(outcome, {newPath, newPath, newPath});
      named.counts = waiting.facts.counts;
      showReturnFacts(services.console, services.fs, named);
      waiting.facts = std::move(named);
    }
    // The names last before the report calls the returns converted.
    if (Status synced = services.fs.syncFolders(); !synced.ok() && run.folderSyncFailure.ok()) {
      run.folderSyncFailure = synced;
    }
  }
  const RunSettings& settings = run.settings;
  RunReport& report = run.report;
  Console& console = services.console;
  for (const WaitingLine& waiting : run.waiting) {
    const char* name = waiting.name.c_str();
    switch (waiting.kind) {
      case WaitingLine::Kind::kConversion:
        reportConversion(report, name, waiting.facts, console);
        run.lastStatus = waiting.facts.status;
        break;
      case WaitingLine::Kind::kLabels:
        reportLabels(report, name, settings.labelsOutputName, settings.layout.copiesPerReturn, waiting.gathered,
                     console);
        break;
      case WaitingLine::Kind::kPassedOver: reportPassedOver(report, name, console); break;
      case WaitingLine::Kind::kRunEnd:
        reportRunEnd(report, name, waiting.facts.message, waiting.facts.reason, waiting.facts.status, console);
        break;
      case WaitingLine::Kind::kTotal:
        reportTotal(report, console);
        syncReports(report, console);
        break;
    }
  }
  run.waiting.clear();
  run.namesWaiting = 0;
}

// A line of the report joins the wait, behind the others, with its new
// return if that waits for its name. The lines are written at once when no
// new return waits, and a full group is named at once.
void waitForNames(RunState& run, const RunServices& services, WaitingLine&& line) {
  if (line.unnamed.file != nullptr) ++run.namesWaiting;
  run.waiting.push_back(std::move(line));
  // Returns that wait only for their lines are kept in bounds too.
  constexpr size_t kLinesWaitingAtMost = 4096;
  const size_t names = run.namesWaiting;
  if (names == 0 || names >= services.fs.groupCommitRoom() || run.waiting.size() >= kLinesWaitingAtMost) {
    nameWaitingReturns(run, services);
  }
}

// A line that waits for no name: every return before it is named, and
// every line written, now.
void reportNow(RunState& run, const RunServices& services, WaitingLine&& line) {
  run.waiting.push_back(std::move(line));
  nameWaitingReturns(run, services);
}

// What ended the run, or leaves it no success, for the report: what it
// concerns, the message shown, the reason and the run's status.
void tellRunEnd(RunState& run, const RunServices& services, const char* subject, const char* message,
                std::string reason, int status) {
  WaitingLine line;
  line.kind = WaitingLine::Kind::kRunEnd;
  line.name = subject;
  line.facts.message = message;
  line.facts.reason = std::move(reason);
  line.facts.status = status;
  reportNow(run, services, std::move(line));
}

// The total of the report, after every line, and the report made lasting:
// at the end of the run, and before the hand-over, so that the return
// program reads it whole.
void finishReport(RunState& run, const RunServices& services) {
  WaitingLine total;
  total.kind = WaitingLine::Kind::kTotal;
  reportNow(run, services, std::move(total));
}

// A labels run's return, gathered into the row once per copy; `printed`
// false when the labels output failed and the run must end at once.
Status gatherLabels(RunState& run, ReturnLabels& labels, bool& printed) {
  Status gathered = okStatus();
  for (int copy = 0; copy < run.settings.layout.copiesPerReturn && printed; ++copy) {
    Status status = labels.collectLabelData(run, run.outputPath);
    if (gathered.ok()) gathered = status;
    printed = labels.emitLabelRow(run);
  }
  return gathered;
}

// One return: converted, or gathered into labels once per copy; what
// became of it shown and reported. False when the labels output failed and
// the run must end at once.
bool workOn(RunState& run, const RunServices& services) {
  const RunSettings& settings = run.settings;
  Console& console = services.console;
  const bool nameAllowed = composeReturnPaths(run);
  WaitingLine line;
  line.name = run.currentReturn;
  if (!settings.labels) {
    ReturnOutcome outcome = convertOne(run, services.work, nameAllowed);
    line.facts = returnFacts(outcome, {run.inputPath, run.outputPath, settings.newFileName});
    showReturnFacts(console, services.fs, line.facts);
    line.unnamed = std::move(outcome.unnamed);
    waitForNames(run, services, std::move(line));
    return true;
  }
  // A return gathered into the row whose output then failed was gathered
  // all the same: the report tells of it before the run ends.
  bool printed = true;
  line.kind = WaitingLine::Kind::kLabels;
  if (laterNameHoldsFolder(settings)) {
    showMessage(console, kNameWithFolderMessage);
    showMessage(console, settings.newFileName);
    line.name = settings.newFileName;
    line.gathered = hostFailure(StatusCode::kNotFound, "the name holds a folder");
  } else {
    line.name = lastComponent(run.outputPath);
    line.gathered = gatherLabels(run, services.labels, printed);
  }
  waitForNames(run, services, std::move(line));
  return printed;
}

// A failure of the run's own, beside its returns: shown with what it
// concerns and the host's reason, and told to the report with the status
// it gives the run.
void showRunFailure(RunState& run, const RunServices& services, const char* message, const char* subject,
                    const Status& why, std::string reason, int status) {
  showFailure(services.console, message, subject, why);
  tellRunEnd(run, services, subject, message, std::move(reason), status);
}

enum class Next { kReturn, kDone, kUnreadable, kFolderUnreadable };

// The next return: the next control line in batch mode (its level and its
// name, cut to 8.3 length as the return's file name), the next match of the
// search otherwise.
Next nextReturn(RunState& run, const RunServices& services) {
  RunSettings& settings = run.settings;
  if (!settings.batch) {
    Status found = services.fs.findNext(run.currentReturn);
    if (found.ok()) return Next::kReturn;
    if (found.code == StatusCode::kNotFound) return Next::kDone;
    nameWaitingReturns(run, services);
    showRunFailure(run, services, kCannotReadOldFolderMessage, settings.oldReturnsPath, found, reasonOf(found),
                   kBadOldPathStatus);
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
  run.foldersNotSynced = true;
  showRunFailure(run, services, kCannotSyncNewFolderMessage, run.settings.newReturnsPath, synced, hostReason(synced),
                 kNewReturnNotWritten);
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
  showRunFailure(run, services, kCannotSyncControlFolderMessage, path, synced, hostReason(synced), run.lastStatus);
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
  run.labelsFailure = {kCannotOpenLabelsMessage, refusal};
  return false;
}

int abnormalEnd(RunState& run, const RunServices& services) {
  const LabelsFailure& failure = run.labelsFailure;
  tellRunEnd(run, services, run.settings.labelsOutputName,
             failure.message != nullptr ? failure.message : "abnormal program termination", failure.reason,
             kAbnormalEndStatus);
  finishReport(run, services);
  run.labelOutput.file.reset();
  flushMessageLog(services.console);
  if (services.console.terminal != nullptr) services.console.terminal->flush();
  std::fputs("\r\nabnormal program termination\r\n", services.errors);
  std::fflush(services.errors);
  return kAbnormalEndStatus;
}

// The report of a run that asked for one, opened once the run is sure to
// work on returns (one that cannot be opened ends it before the first, as
// a labels output does; neither may land on a return or on the control
// file), with its first line: the places of the run as the host names
// them. False when it cannot be opened.
bool startReport(RunState& run, HostFileSystem& fs, const FileIdentity* controlFile, std::time_t startTime,
                 Console& console) {
  if (!run.report.asked()) return true;
  const RunSettings& settings = run.settings;
  const RunSettings::TypedPaths& typed = settings.typed;
  RunPlaces places;
  places.levels = returnLevels(settings, run.controlFile);
  places.oldFolder = fs.hostPathOf(typedPath(typed.oldReturnsPath, settings.oldReturnsPath));
  places.newFolder = fs.hostPathOf(typedPath(typed.newReturnsPath, settings.newReturnsPath));
  if (settings.batch) places.controlFile = fs.hostPathOf(typed.controlFilePath);
  if (!openReports(run.report, fs, controlFile, console)) return false;
  reportRunStart(run.report, settings, places, startTime, console);
  return true;
}

// The road of a run: its start (the defaults, the arguments and control
// file, the checks, the banner, the first return), the return program's
// check, the report and the labels output; then each return in turn, and
// the end of the run.
int runReturns(int argc, char** argv, RunState& run, const RunServices& services) {
  FileSystem& fs = services.fs;
  Console& console = services.console;
  const RunSettings& settings = run.settings;

  initMessageLine(console);
  int exitStatus = 0;
  if (!startRun(argc, argv, run, services.fs, console, exitStatus)) return exitStatus;
  // A return program that could not be started at the end is found before
  // the first return: nothing is converted for a hand-over that cannot be.
  if (settings.batch) {
    const char* program = settings.typed.returnProgramPath;
    if (Status startable = services.process.checkProgram(program); !startable.ok()) {
      showFailure(console, "Cannot start return program:", settings.returnProgramPath, startable);
      return kHandOverFailedStatus;
    }
  }
  FileIdentity controlFile;
  if (settings.batch) controlFile = fs.identify(settings.typed.controlFilePath);
  const FileIdentity* control = settings.batch ? &controlFile : nullptr;
  if (!startReport(run, services.fs, control, services.startTime, console)) return kAbnormalEndStatus;
  if (settings.labels && !labelsOutputAllowed(run, fs, control, console)) return abnormalEnd(run, services);
  setLeftMargin(run.labelOutput, settings.layout.leftMargin);
  run.converter.lineIndex = buildLineIndex();
  // Only a run with a report counts what each return carries.
  run.converter.counting = run.report.asked();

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
        // The waiting returns are named before the usage text is shown.
        nameWaitingReturns(run, services);
        usage(console, exitStatus);
        tellRunEnd(run, services, settings.controlFilePath, "a return line cannot be read", "", exitStatus);
        finishReport(run, services);
        run.labelOutput.file.reset();
        return exitStatus;
    }
  }

  // Every converted return has its name, and its data and name reach the
  // disk, before the report's last lines and total, which tells when they
  // could not, and before the control file goes and the return program
  // starts.
  nameWaitingReturns(run, services);
  if (!settings.batch) {
    std::vector<std::string> passedOver;
    services.fs.namesPassedOver(passedOver);
    for (std::string& name : passedOver) {
      WaitingLine line;
      line.kind = WaitingLine::Kind::kPassedOver;
      line.name = std::move(name);
      waitForNames(run, services, std::move(line));
    }
  }
  if (settings.labels && !services.labels.finishLabels(run)) return abnormalEnd(run, services);
  syncFolders(run, services);
  // The control file's removal reaches the disk before the total too.
  if (settings.batch) removeControlFile(run, services);
  finishReport(run, services);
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
