#include "run/run_driver.h"

#include <cstdio>
#include <cstring>

#include "console/text.h"
#include "host/dos_names.h"
#include "returns/convert_return.h"
#include "run/command_line.h"

namespace rollfwd {

namespace {

// The output path: the new returns path and the new file name, or the
// return's own name, with the extension .R93 on the name only. False when
// that name cannot name a DOS file (a wildcard, a colon, nothing before the
// extension): no such file is made, as the search could never find it.
bool composeOutputPath(RunState& run) {
  const RunSettings& settings = run.settings;
  char name[kPathFieldSize + 4];
  std::strcpy(name, settings.newFileName[0] != '\0' ? settings.newFileName : run.currentReturn);
  setExtension(name, sizeof name, ".R93");
  joinPath(run.outputPath, settings.newReturnsPath, name);
  const char* lastName = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') lastName = p + 1;
  }
  return isAllowedDosFileName(lastName);
}

bool isConversionLevel(ConversionLevel level) { return level == '1' || level == '2'; }

// One return of a conversion run. A control line may name a level other
// than 1 or 2 after the first: that return is refused before any file is
// touched, as the first line would have been.
int convertOne(RunState& run, const RunServices& services, bool nameAllowed) {
  Console& console = services.console;
  if (!isConversionLevel(run.settings.conversionLevel)) {
    showMessage(console, kInvalidLevelMessage);
    showMessage(console, run.inputPath);
    return kBadLevelStatus;
  }
  if (!nameAllowed) {
    showMessage(console, kCannotOpenNewMessage);
    showMessage(console, run.outputPath);
    return kNewReturnNotWritten;
  }
  return services.work.convertReturn(run, run.inputPath, run.outputPath);
}

// One return: converted, or gathered into labels once per copy. False when
// the labels output failed and the run must end at once.
bool workOn(RunState& run, const RunServices& services) {
  RunSettings& settings = run.settings;
  joinPath(run.inputPath, settings.oldReturnsPath, run.currentReturn);
  bool nameAllowed = composeOutputPath(run);
  if (!settings.labels) {
    run.lastStatus = convertOne(run, services, nameAllowed);
    return true;
  }
  for (int copy = 0; copy < settings.layout.copiesPerReturn; ++copy) {
    services.work.collectLabelData(run, run.outputPath);
    if (!services.work.emitLabelRow(run)) return false;
  }
  return true;
}

enum class Next { kReturn, kDone, kUnreadable, kFolderUnreadable };

// The next return: the next control line in batch mode (its level and its
// name, cut to 8.3 length as the return's file name), the next match of the
// search otherwise.
Next nextReturn(RunState& run, const RunServices& services) {
  ReturnSearch& search = services.search;
  RunSettings& settings = run.settings;
  if (!settings.batch) {
    Status found = search.findNext(run.currentReturn);
    if (found.ok()) return Next::kReturn;
    if (found.code == StatusCode::kNotFound) return Next::kDone;
    showFailure(services.console, kCannotReadOldFolderMessage, settings.oldReturnsPath, found);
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

// Makes the new names lasting; false, with the host's reason shown, when
// the host could not.
bool syncFolders(RunState& run, const RunServices& services) {
  Status synced = services.fs.syncFolders();
  if (synced.ok()) return true;
  showFailure(services.console, "Cannot sync 1993 tax return folder:", run.settings.newReturnsPath, synced);
  return false;
}

int abnormalEnd(RunState& run, const RunServices& services) {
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
    return endEarly(run, exitStatus);
  }
  if (!checkSettings(settings, fs, console, exitStatus)) return endEarly(run, exitStatus);
  if (!settings.batch) showBanner(console);
  if (!findFirstReturn(run, services.search, console, exitStatus)) return endEarly(run, exitStatus);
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
        usage(console, exitStatus);
        return endEarly(run, exitStatus);
    }
  }

  if (settings.labels && !services.work.finishLabels(run)) return abnormalEnd(run, services);
  run.labelOutput.file.reset();
  if (!settings.batch) return run.lastStatus;

  if (Status removed = fs.remove(settings.controlFilePath); !removed.ok()) {
    showFailure(console, "Cannot remove control file:", settings.controlFilePath, removed);
  }
  // The new names reach the disk before the return program sees them.
  syncFolders(run, services);
  flushMessageLog(console);
  if (console.terminal != nullptr) {
    console.terminal->present(console.screen);
    console.terminal->flush();
  }
  showFailure(console, "Cannot start return program:", settings.returnProgramPath,
              services.process.handOver(settings.returnProgramPath));
  return kHandOverFailedStatus;
}

}  // namespace

int runDriver(int argc, char** argv, RunState& run, const RunServices& services) {
  int status = runReturns(argc, argv, run, services);
  // Every folder a return was written to or removed from, synced once; a
  // run whose new returns may not last is no success.
  if (!syncFolders(run, services) && status == kReturnConverted) status = kNewReturnNotWritten;
  flushMessageLog(services.console);
  return status;
}

}  // namespace rollfwd
