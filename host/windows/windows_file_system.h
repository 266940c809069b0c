// The file services on Windows. The program's paths are Windows paths
// already (drive letters, backslashes, each drive with its own current
// folder); they are handed to the wide-character calls, code page 437
// turned into UTF-16. Device names (CON, NUL, AUX, COM1...) are refused
// before anything is opened: some of them block when opened.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "host/dos_names.h"
#include "host/native_host.h"
#include "host/windows/windows_spooler.h"

namespace rollfwd {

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
  // The renames were written through (MOVEFILE_WRITE_THROUGH), and Windows
  // has no sync of a folder: nothing is left to do.
  Status syncFolders() override;
  // The drive of the working folder; drive C when it has none (a share).
  int currentDrive() override;
  // The drive's own current folder, as Windows keeps one for each drive.
  // A folder that does not fit, or cannot be spelt in code page 437, is
  // given by its short name; failing that, the working folder's drive
  // gives "." (which names it all the same) and another drive its root.
  void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) override;

  Status readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) override;
  Status createNewReturnHandle(const char* newPath, const FileFacts& model, FileHandle& file) override;
  Status write(FileHandle file, const uint8_t* data, size_t n) override;
  Status close(FileHandle file) override;
  Status commitNewReturn(FileHandle file, const char* newPath, const uint8_t* data, size_t n,
                         bool replace) override;
  Status discardNewReturn(FileHandle file) override;

  // Ordinary files (not folders, not hidden or system files) whose own
  // names are 8.3 names: a long name and the short alias Windows gives it
  // are both passed over.
  Status findFirst(const char* pattern, char (&name)[kFileNameSize]) override;
  Status findNext(char (&name)[kFileNameSize]) override;

  // "LPT1" and "PRN" (any case, with or without a colon) are a raw document
  // on the default printer; "NUL" discards; another device name is
  // refused; any other name is a file created or emptied, never through a
  // symbolic link or junction standing at its name.
  Status openLabelsOutput(const char* name, File& file) override;
  const char* lastFailureReason() override;

 private:
  struct Slot {
    bool open = false;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool discard = false;           // NUL
    PrinterJob* printer = nullptr;  // LPT1, PRN
    bool failed = false;            // a write failed: the output is not whole
    std::string buffer;             // labels written but not yet handed over
    bool newReturn = false;
    std::wstring temporaryPath;
  };

  Slot* slot(FileHandle file);
  FileHandle freeSlot();
  Status flushSlot(Slot& slot);

  std::array<Slot, 16> slots_;
  std::vector<HANDLE> heldFolders_;
  std::vector<std::array<char, kFileNameSize>> matches_;
  size_t nextMatch_ = 0;
  std::string failureReason_;
};

}  // namespace rollfwd
