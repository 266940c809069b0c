// The file services on a POSIX host: DOS-shaped paths mapped and resolved by
// posix_paths.h, buffered streams, directory search with DOS wildcards, and
// the labels output reaching the print spooler.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <deque>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_names.h"
#include "host/file_system.h"
#include "host/posix/posix_paths.h"
#include "host/native_host.h"
#include "host/report_file.h"

namespace rollfwd {

// An entry of a folder as the host's *at calls take it: a folder's handle
// (or AT_FDCWD) and a name within it (or a whole path).
struct EntryAt {
  int folder;
  const char* name;
};

// An open file of PosixFileSystem: the number of its slot.
using FileHandle = int;
constexpr FileHandle kNoFile = -1;

class PosixFileSystem : public HostFileSystem {
 public:
  PosixFileSystem();
  // Closes whatever is still open (an unfinished printer job is waited for)
  // and removes temporary files never committed.
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  // Opens the folder once for the run (posix_paths.h holdDirectory): every
  // file directly in it is reached through that handle from then on.
  Status holdFolder(const char* path) override;
  // The typed spelling is resolved (Spelling::kTyped) and the program's
  // spelling kept as its alias.
  Status holdTypedFolder(const char* path, const char* typed) override;
  std::string hostPathOf(const char* path) override;
  Status remove(const char* path) override;
  PathKind pathKind(const char* path) override;
  // The device and inode number, and the real path (the folder's real path
  // and the name as created for a file not there yet).
  FileIdentity identify(const char* path) override;
  // With the file's device, inode and write bits, looked at as pathKind
  // looks (a link followed).
  PathKind standingFile(const char* path, StandingFile& facts) override;
  // One syncfs() for each file system the written returns are on; where
  // the host has no syncfs, fdatasync() of each.
  Status makeWrittenDurable() override;
  // Unnamed files wait for their names with their descriptors open: as
  // many as the process may keep open beside what a run needs, at most 1024.
  size_t groupCommitRoom() override;
  bool leftBehind(std::string& name, Status& why) override;
  Status syncFolders() override;
  // Always drive C (3): the host has that one drive.
  int currentDrive() override;
  void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) override;

  // Read in one call, without waiting on the disk where the page cache
  // holds the file (host/posix/posix_file_system.cpp, readWhole).
  Status readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) override;
  // Unnamed where the host allows it (O_TMPFILE and /proc); otherwise named
  // .NAME.<host>-<process>-<count>.TMP beside the new return, removed by an
  // interrupting signal (host/posix/posix_interruption.h).
  Status createNewReturn(const char* newPath, const FileFacts& model, std::unique_ptr<NewReturn>& file) override;

  Status findFirst(const char* pattern, char (&name)[kFileNameSize]) override;
  Status findNext(char (&name)[kFileNameSize]) override;
  void namesPassedOver(std::vector<std::string>& names) override;

  // "LPT1" and "PRN" (any case, with or without a colon) start the spooler's
  // `lp` (default destination) and feed it; "NUL" discards; any other name is
  // a file created or emptied (never through a link planted by another
  // user), or a FIFO or device
  // written to (opened write-only, as the shell would).
  Status openLabelsOutput(const char* name, std::unique_ptr<OutputFile>& file) override;

  // Opened with O_APPEND, never through a link planted by another user;
  // each line goes out in one write(), and sync() is fdatasync().
  Status openReport(const char* hostPath, std::unique_ptr<ReportFile>& file) override;
  Status openTextReport(const char* hostPath, std::unique_ptr<ReportFile>& file) override;
  FileIdentity identifyReport(const char* hostPath) override;

 private:
  // Open files are slots of this file system, reached by their number; the
  // objects handed out (posix_file_system.cpp) stand for one slot each.
  class SlotOutput;
  class SlotNewReturn;
  Status createNewReturnHandle(const char* newPath, const FileFacts& model, FileHandle& file);
  Status write(FileHandle file, const uint8_t* data, size_t n);
  // Releases the slot in every case.
  Status close(FileHandle file);
  // `asked`, for a replacement, is what its question saw at the name.
  Status commitNewReturn(FileHandle file, const char* newPath, const uint8_t* data, size_t n, bool replace,
                         const StandingFile* asked = nullptr);
  Status discardNewReturn(FileHandle file);
  Status writeForGroupCommit(FileHandle file, const uint8_t* data, size_t n);
  bool joinsGroupCommit(FileHandle file);
  // Whether the file at `at` is still the one the question saw: 0, EEXIST
  // for another one, ENXIO for no ordinary file, EACCES for a read-only one.
  static int stillAsked(EntryAt at, const StandingFile& asked);

  // A labels output (a buffered stream) or a new return being made (its
  // descriptor; its bytes come whole at its commit).
  struct Slot {
    FILE* stream = nullptr;
    int fd = -1;           // a new return
    bool printer = false;
    bool printerText = false;  // its spooler reads UTF-8 text
    bool pipe = false;       // a FIFO or device: a reader that quits fails the write
    bool newReturn = false;  // made by createNewReturn
    bool written = false;    // its bytes are in the file
    bool durable = false;    // and on the disk
    uint64_t writtenAt = 0;  // its place in the background sync's count of writes
    int durableError = 0;    // why they could not be made durable
    std::string temporaryPath;  // empty while the new return has no name
    std::string target;     // the new return's resolved name
    std::string targetDos;  // and the path it was made for
    // The file whose owner, bits and attributes it took when it was made.
    ino_t attributesFrom = 0;
    dev_t attributesDevice = 0;
    // The old return it is made from, which bounds what a replacement grants.
    FileFacts model;
    std::string modelPath;
    int spoolerProcess = -1;
    FILE* spoolerErrors = nullptr;  // the spooler's standard error
    std::unique_ptr<char[]> buffer;
    bool isOpen() const { return stream != nullptr || newReturn; }
  };

  // A temporary file that could not be removed, for leftBehind().
  void noteLeftBehind(const Slot& slot, int error);
  // Where the entry at a host path is reached: through the handle of its
  // folder when the folder is held, by the whole path otherwise.
  EntryAt entryAt(const std::string& path);
  // Wraps a descriptor open for writing in a buffered stream.
  Status attach(int descriptor, FileHandle& file);
  // Reads the open file whole into `bytes`, which is empty; `size` is what
  // it held when it was opened.
  Status readWhole(int fd, off_t size, ByteBuffer& bytes);
  FileHandle freeSlot();
  void adopt(Slot& slot, FILE* stream);
  Status create(const std::string& hostPath, FileHandle& file);
  Status openLabelsHandle(const char* name, FileHandle& file);
  Slot* slot(FileHandle file);
  FileHandle openPrinter();
  void noteChangedFolder(std::string_view directory);
  // A file without a name in the folder (held as `folder`, or else at
  // `directory`), or -1 where the host cannot make one.
  int openUnnamed(int folder, std::string_view directory, mode_t bits);
  // Gives an unnamed file a name, which must be free: 0 or the host's reason.
  int linkUnnamed(int fd, EntryAt at);
  // For a host that makes unnamed files and cannot name them: the new
  // return's bytes go into a file with a hidden name, which the slot then
  // holds.
  int nameByCopy(Slot& slot, const uint8_t* data, size_t n, bool replace);
  // Renames, failing with EEXIST when the new name is taken.
  static int renameWithoutReplacing(EntryAt from, EntryAt to);
  // Gives the new file at `fd` what the file `st` it replaces has, as far
  // as that grants no one more than the old return `model` (read from the
  // host path `modelPath`): the bits of both, the owner and group where they
  // are the old return's, and the ACL where it is the old return's own; a
  // group it cannot have loses its bits. 0, or the host's reason why that
  // cannot be done (the new file must then not replace it).
  int takeAttributes(int fd, EntryAt replaced, const struct stat& st, const FileFacts& model,
                     const std::string& modelPath);
  // Copies the extended attributes; the ACL only when the file at `model`
  // has the same one (none when model.name is null).
  int copyExtendedAttributes(EntryAt from, int to, EntryAt model);
  // Takes a hidden name of this process's own beside `target` in
  // temporaryName_, through `make`, which gets the name's entry and gives 0
  // or the host's reason, EEXIST for a name already taken: the next name
  // is tried then. The name taken is armed, to be removed if the run is
  // interrupted.
  template <typename Make>
  int takeHiddenName(std::string_view target, Make&& make);
  bool finishPrinter(Slot& slot, bool written);

  // A deque: a slot stays where it is while more are added.
  std::deque<Slot> slots_;
  // Speed: syncs the new returns' file system while the run goes on
  // converting, so that a group's own sync finds little left to wait for.
  struct BackgroundSync;
  std::unique_ptr<BackgroundSync> backgroundSync_;
  void noteWrittenForGroup(Slot& slot, size_t bytes);
  PathResolver resolver_;
  using MatchName = std::array<char, kFileNameSize>;
  // Reads the searched directory into matches_: the first matches in order
  // after `after` (from the first when it is null), at most matchesKept_ of
  // them. kNotFound when there is none, another failure when the folder
  // cannot be read to its end.
  Status loadMatches(const MatchName* after);
  // Keeps a listed name that is no DOS name, read as `text`, if the
  // search's pattern takes its shape.
  void notePassedOver(const char* hostName, const std::string& text);
  // Asks the kernel to start reading the matches after the one just handed
  // out, so that the disk works while that one is converted; only after
  // files were found not to be in the page cache.
  void readAhead();

  std::string searchDirectory_;  // host path of the folder searched
  DosPattern searchFields_;  // the file pattern searched
  std::vector<MatchName> matches_;
  // Passed over by the search for not being DOS names: host name, as read.
  std::vector<std::pair<std::string, std::string>> passedOver_;
  size_t matchesKept_ = 0;
  size_t nextMatch_ = 0;
  bool moreMatches_ = false;  // the directory held matches past the batch
  size_t readAheadEnd_ = 0;   // matches before this one were announced
  size_t readAheadUntil_ = 0;     // matches before this one are read ahead
  int missesInARow_ = 0;          // files just opened that the cache lacked
  int filesUntilCacheAsked_ = 0;  // files read before the cache is asked again
  // The last path pathKind found absent, and where it would be created:
  // the temporary file made next for it needs no second look.
  std::string absentPath_;
  std::string absentTarget_;
  // A name that a commit found taken although the listing had it free.
  std::string takenPath_;
  // Room for the paths built for every return, kept from one to the next.
  std::string pathHost_;         // pathKind
  std::string openHost_;         // openHandle
  std::string openResolved_;
  std::string temporaryTarget_;  // createTemporaryHandle
  std::string temporaryName_;
  std::string readAheadPath_;
  std::string failureReason_;
  std::string unnamedDirectory_;
  std::string attributePath_;
  std::string modelAttributePath_;
  // The host path of the return last read as kReadReturn: the old return
  // that the next new return is made from.
  std::string lastReturnRead_;
  std::string hiddenStamp_;  // "<host>-<process>-" in hidden names
  unsigned long temporaryCount_ = 0;
  // Whether new returns are made unnamed and linked in (not yet asked: -1).
  int unnamedFiles_ = -1;
  std::vector<std::string> changedFolders_;  // host folders to sync
  // Temporary files that could not be removed, not yet told: their DOS
  // paths and the host's reasons.
  std::vector<std::pair<std::string, int>> leftBehind_;
};

}  // namespace rollfwd
