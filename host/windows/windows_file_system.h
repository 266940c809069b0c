// The file services on Windows: the run's folders and files, reading a
// return whole, the durability of a group of new returns, and the opening
// of each kind of file, each then an object owning its handle (new return,
// labels file, report file). The program's paths are Windows paths already
// (windows_paths.h). Device names (CON, NUL, AUX, COM1...) are refused
// before anything is opened: some of them block when opened.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "host/native_host.h"
#include "host/windows/windows_new_return.h"
#include "host/windows/windows_paths.h"
#include "host/windows/windows_search.h"

namespace rollfwd {

class WindowsFileSystem : public HostFileSystem {
 public:
  WindowsFileSystem() = default;
  // Closes the folders held. New returns begun here must be gone by then.
  ~WindowsFileSystem() override = default;
  WindowsFileSystem(const WindowsFileSystem&) = delete;
  WindowsFileSystem& operator=(const WindowsFileSystem&) = delete;

  // Opens the folder for the rest of the run without sharing the right to
  // delete it: while the run lasts it can be neither renamed nor removed,
  // and so neither can a folder above it, so its path names it throughout.
  Status holdFolder(const char* path) override { return paths_.holdFolder(path); }
  Status remove(const char* path) override;
  PathKind pathKind(const char* path) override;
  // With the file's volume and file number, so that a replacement is of the
  // file the question saw (NewReturn::commitOver).
  PathKind standingFile(const char* path, StandingFile& facts) override;
  FileIdentity identify(const char* path) override { return identifyPath(path); }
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
  // As workingDrive and currentFolderOf (windows_paths.h) give them.
  int currentDrive() override { return workingDrive(); }
  void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) override { currentFolderOf(drive, path); }

  Status readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) override;
  // A WindowsNewReturn (windows_new_return.h).
  Status createNewReturn(const char* newPath, const FileFacts& model, std::unique_ptr<NewReturn>& file) override;

  // The search of windows_search.h.
  Status findFirst(const char* pattern, char (&name)[kFileNameSize]) override {
    return search_.findFirst(pattern, name);
  }
  Status findNext(char (&name)[kFileNameSize]) override { return search_.findNext(name); }
  void namesPassedOver(std::vector<std::string>& names) override { names = search_.namesPassedOver(); }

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
  FileIdentity identifyReport(const char* hostPath) override { return identifyPath(hostPath); }

 private:
  WindowsPaths paths_;
  WindowsSearch search_;
  std::shared_ptr<NewReturnGroup> group_ = std::make_shared<NewReturnGroup>();
};

}  // namespace rollfwd
