// The file services on a POSIX host: DOS-shaped paths mapped and resolved by
// host_paths.h, buffered streams, directory search with DOS wildcards, and
// the labels output reaching the print spooler.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "host/host_paths.h"

namespace rollfwd {

class PosixFileSystem : public FileSystem, public ReturnSearch, public LabelsDevice {
 public:
  PosixFileSystem() = default;
  // Closes whatever is still open (an unfinished printer job is waited for)
  // and removes temporary files never committed.
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  Status remove(const char* path) override;
  PathKind pathKind(const char* path) override;
  Status syncFolders() override;
  // Always drive C (3): the host has that one drive.
  int currentDrive() override;
  void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) override;

  Status openHandle(const char* path, OpenMode mode, FileHandle& file) override;
  // Named .NAME.<process>-<count>.TMP beside the new return; an interrupting
  // signal removes it (host/interruption.h).
  Status createTemporaryHandle(const char* newPath, FileHandle model, FileHandle& file) override;
  Status read(FileHandle file, uint8_t* data, size_t n, size_t& count) override;
  Status write(FileHandle file, const uint8_t* data, size_t n) override;
  Status tell(FileHandle file, long& position) override;
  Status seek(FileHandle file, long offset) override;
  Status close(FileHandle file) override;
  Status commitTemporary(FileHandle file, const char* newPath, bool durable) override;
  Status discardTemporary(FileHandle file) override;

  bool findFirst(const char* pattern, char (&name)[kFileNameSize]) override;
  bool findNext(char (&name)[kFileNameSize]) override;

  // "LPT1" and "PRN" (any case, with or without a colon) start the spooler's
  // `lp` (default destination) and feed it; "NUL" discards; any other name is
  // a file created or emptied like kCreateUpdate, or a FIFO or device
  // written to (opened write-only, as the shell would).
  Status openLabelsOutput(const char* name, File& file) override;
  const char* lastFailureReason() override;

 private:
  enum class LastOperation { kNone, kRead, kWrite };
  struct Slot {
    FILE* stream = nullptr;
    LastOperation last = LastOperation::kNone;
    bool printer = false;
    bool pipe = false;       // a FIFO or device: a reader that quits fails the write
    bool temporary = false;  // made by createTemporary, at temporaryPath
    std::string temporaryPath;
    int spoolerProcess = -1;
    FILE* spoolerErrors = nullptr;  // the spooler's standard error
    std::unique_ptr<char[]> buffer;
  };

  // Wraps an open descriptor (O_RDONLY, O_WRONLY or O_RDWR) in a buffered stream.
  Status attach(int descriptor, int access, FileHandle& file);
  FileHandle adopt(FILE* stream);
  Status create(const std::string& hostPath, FileHandle& file);
  Status openLabelsHandle(const char* name, FileHandle& file);
  Slot* slot(FileHandle file);
  // Before switching between reading and writing, as update streams need.
  void switchTo(Slot& slot, LastOperation operation);
  FileHandle openPrinter();
  void noteChangedFolder(const std::string& directory);
  bool finishPrinter(Slot& slot, bool written);

  std::array<Slot, 16> slots_;
  PathResolver resolver_;
  using MatchName = std::array<char, kFileNameSize>;
  // Reads the searched directory into matches_: the first matches in order
  // after `after` (from the first when it is null), at most kMatchesKept of
  // them. False when there is none.
  bool loadMatches(const MatchName* after);
  // Asks the kernel to start reading the matches after the one just handed
  // out, so that the disk works while that one is converted.
  void readAhead();

  // The search hands its matches out in batches, so that a folder of any
  // size takes the same memory: each batch is read from the directory anew.
  std::string searchDirectory_;  // host path of the folder searched
  std::string searchPattern_;
  std::vector<MatchName> matches_;
  size_t nextMatch_ = 0;
  bool moreMatches_ = false;  // the directory held matches past the batch
  size_t readAheadEnd_ = 0;   // matches before this one were announced
  std::string failureReason_;
  unsigned long temporaryCount_ = 0;
  std::vector<std::string> changedFolders_;  // host folders to sync
};

}  // namespace rollfwd
