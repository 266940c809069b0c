// The file services on Windows. The program's paths are Windows paths
// already (drive letters, backslashes, each drive with its own current
// folder); they are handed to the wide-character calls, code page 437
// turned into UTF-16. Device names (CON, NUL, AUX, COM1...) are refused
// before anything is opened: some of them block when opened.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/dos_names.h"
#include "host/native_host.h"
#include "host/windows/windows_nt_files.h"
#include "host/windows/windows_spooler.h"

namespace rollfwd {

// What the new returns of a run share with the file system: those written
// for a group commit and not flushed yet, and the folders names were given
// in since the last sync.
struct NewReturnGroup {
  std::vector<HANDLE> unflushed;
  std::vector<NtName> renamedIn;
  std::vector<std::pair<std::string, Status>> leftBehind;  // temporary files not removed, and why
};

class WindowsFileSystem : public HostFileSystem {
 public:
  WindowsFileSystem() = default;
  // Closes whatever is still open and removes temporary files never
  // committed.
  ~WindowsFileSystem() override;
  WindowsFileSystem(const WindowsFileSystem&) = delete;
  WindowsFileSystem& operator=(const WindowsFileSystem&) = delete;

  // Opens the folder for the rest of the run without sharing the right to
  // delete it: while the run lasts it can be neither renamed nor removed,
  // and so neither can a folder above it, so its path names it throughout.
  Status holdFolder(const char* path) override;
  Status remove(const char* path) override;
  PathKind pathKind(const char* path) override;
  // With the file's volume and file number, so that a replacement is of the
  // file the question saw (NewReturn::commitOver).
  PathKind standingFile(const char* path, StandingFile& facts) override;
  FileIdentity identify(const char* path) override;
  // Flushes each folder a new return was named in since the last call.
  Status syncFolders() override;
  // A group commit: each new return written (NewReturn::write) waits for
  // its name; this flushes every one of them, and the commits then name
  // them without flushing again.
  Status makeWrittenDurable() override;
  // Bounded by the temporary files an interruption can remove at once.
  size_t groupCommitRoom() override { return 1024; }
  // The temporary files that could not be removed, each told once.
  bool leftBehind(std::string& name, Status& why) override;
  // The drive of the working folder; drive C when it has none (a share).
  int currentDrive() override;
  // The drive's own current folder, as Windows keeps one for each drive.
  // A folder that does not fit, or cannot be spelt in code page 437, is
  // given by its short name; failing that, the working folder's drive
  // gives "." (which names it all the same) and another drive its root.
  void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) override;

  Status readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) override;
  // A private file beside the new return: a hidden name of this process's
  // own (.NAME.<computer>-<process>-<count>.TMP), created new (never a file,
  // link or junction already there), opened for no one else. Its commit
  // writes it whole, flushes it to the disk and gives it its name in one
  // step: a rename written through when the name is free, ReplaceFileW
  // when it replaces a return, which keeps that return's attributes and
  // security descriptor. A return marked read-only is never replaced.
  // Ctrl-C, Ctrl-Break and closing the console remove the temporary file.
  Status createNewReturn(const char* newPath, const FileFacts& model, std::unique_ptr<NewReturn>& file) override;

  // Ordinary files (not folders, not hidden or system files) whose own
  // names are 8.3 names: a long name and the short alias Windows gives it
  // are both passed over.
  Status findFirst(const char* pattern, char (&name)[kFileNameSize]) override;
  Status findNext(char (&name)[kFileNameSize]) override;
  // Matches whose names code page 437 cannot spell (ŁUK.R92 as ?UK.R92).
  void namesPassedOver(std::vector<std::string>& names) override { names = passedOver_; }

  // "LPT1" and "PRN" (any case, with or without a colon) are a raw document
  // on the default printer; "NUL" discards; another device name is
  // refused; any other name is a file created or emptied, never through a
  // symbolic link or junction standing at its name, nor when it is marked
  // read-only.
  Status openLabelsOutput(const char* name, std::unique_ptr<OutputFile>& file) override;

  // The report, opened for appending alone, so that each append lands
  // whole at the file's end even when another run appends to it too; made
  // when it is missing. A device, a folder, a symbolic link or a junction
  // at the path is refused (kNotAFile).
  Status openReport(const char* hostPath, std::unique_ptr<ReportFile>& file) override;
  FileIdentity identifyReport(const char* hostPath) override;

 private:
  struct HeldFolder {
    std::string key;  // the folder's path as the run spells it, upper-cased
    HANDLE handle;
  };
  // Where a path's file is: relative to the held folder its folder part
  // names, or by its whole path.
  NtName placeOf(const char* path) const;

  std::vector<HeldFolder> heldFolders_;
  std::vector<std::array<char, kFileNameSize>> matches_;
  size_t nextMatch_ = 0;
  std::vector<std::string> passedOver_;
  std::shared_ptr<NewReturnGroup> group_ = std::make_shared<NewReturnGroup>();
  std::wstring hiddenStamp_;  // "<computer>-<process>-" in temporary names
  unsigned long temporaryCount_ = 0;
};

}  // namespace rollfwd
