#include "run/run_driver.h"

#include <cstring>

#include "console/text.h"
#include "host/dos_names.h"
#include "returns/convert_return.h"
#include "run/command_line.h"

namespace rollfwd {

namespace {

void closeIfOpen(FileSystem& fs, FileHandle& file) {
  if (file != kNoFile) fs.close(file);
  file = kNoFile;
}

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

enum class Next { kReturn, kDone, kUnreadable };

// The next return: the next control line in batch mode, the next match of
// the search otherwise.
Next nextReturn(RunState& run, FileSystem& fs) {
  RunSettings& settings = run.settings;
  if (!settings.batch) return fs.findNext(run.currentReturn) ? Next::kReturn : Next::kDone;

  ControlLine read = readControlLine(fs, run.controlFile, run.buffer);
  if (read == ControlLine::kEnd) return Next::kDone;
  if (read == ControlLine::kTooLong) return Next::kUnreadable;
  const char* line = controlLineText(run.buffer);
  size_t length = std::strlen(line);
  settings.conversionLevel = length > 2 ? line[2] : '\0';
  char name[kControlLineLength + 1];
  std::strcpy(name, length > 3 ? line + 3 : "");
  trimRight(name);
  if (std::strlen(name) >= sizeof settings.newFileName) return Next::kUnreadable;
  std::strcpy(settings.newFileName, name);
  // The name as the return's file name, cut to 8.3 length.
  std::strncat(name, ".R92", sizeof name - std::strlen(name) - 1);
  name[kFileNameSize - 1] = '\0';
  std::strcpy(run.currentReturn, name);
  return Next::kReturn;
}

int abnormalEnd(const RunServices& services) {
  flushMessageLog(services.console);
  if (services.console.terminal != nullptr) services.console.terminal->flush();
  std::fputs("\r\nabnormal program termination\r\n", services.errors);
  std::fflush(services.errors);
  return kAbnormalEndStatus;
}

int drive(int argc, char** argv, RunState& run, const RunServices& services) {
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
  if (!parseCommandLine(argc, argv, run, fs, console, exitStatus)) {
    closeIfOpen(fs, run.controlFile);
    return exitStatus;
  }
  setLeftMargin(run.labelOutput, settings.layout.leftMargin);
  run.lineIndex = buildLineIndex();

  while (!run.done) {
    joinPath(run.inputPath, settings.oldReturnsPath, run.currentReturn);
    bool nameAllowed = composeOutputPath(run);
    if (settings.labels) {
      for (int copy = 0; copy < settings.layout.copiesPerReturn; ++copy) {
        services.work.collectLabelData(run, run.outputPath);
        if (!services.work.emitLabelRow(run)) return abnormalEnd(services);
      }
    } else {
      run.lastStatus = convertOne(run, services, nameAllowed);
    }
    switch (nextReturn(run, fs)) {
      case Next::kReturn: break;
      case Next::kDone: run.done = true; break;
      case Next::kUnreadable:
        // A control line that does not fit is refused like an unreadable
        // control file; the control file stays for the main tax program.
        closeIfOpen(fs, run.labelOutput.file);
        closeIfOpen(fs, run.controlFile);
        showUsage(console);
        return kUsageStatus;
    }
  }

  if (settings.labels && !services.work.finishLabels(run)) return abnormalEnd(services);
  closeIfOpen(fs, run.labelOutput.file);
  closeIfOpen(fs, run.controlFile);

  if (settings.batch) {
    fs.remove(settings.controlFilePath);
    // The new names reach the disk before the return program sees them.
    fs.syncFolders();
    flushMessageLog(console);
    if (console.terminal != nullptr) {
      console.terminal->present(console.screen);
      console.terminal->flush();
    }
    const char* reason = services.process.handOver(settings.returnProgramPath);
    showMessage(console, "Cannot start return program:");
    showMessage(console, settings.returnProgramPath);
    showMessage(console, reason != nullptr ? reason : "");
    return kHandOverFailedStatus;
  }
  return run.lastStatus;
}

}  // namespace

int runDriver(int argc, char** argv, RunState& run, const RunServices& services) {
  int status = drive(argc, argv, run, services);
  // Every folder a return was written to or removed from, synced once.
  services.fs.syncFolders();
  flushMessageLog(services.console);
  return status;
}

}  // namespace rollfwd
