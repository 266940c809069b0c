// A new return being made on a POSIX host: a file that owns its descriptor,
// unnamed where the host allows it (O_TMPFILE, linked in through /proc) or
// else under a hidden name of this process's own, given its name only once
// its data is on the disk, by a link or a rename that never replaces unasked.
// A replacement takes the replaced file's bits, owner and attributes as far
// as they grant no one more than the old return it is made from.
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/file_system.h"
#include "host/posix/posix_paths.h"

namespace rollfwd {

class PosixNewReturn;

// How many unnamed files may wait for their names at once: half of the
// descriptors left beside the run's own 64 (none under a limit of 129), at
// most 1024.
size_t groupCommitRoomOfHost();

// SPEED: the disk writes a group's new returns while the run converts the
// ones after them. A helper thread calls syncfs on a descriptor of its own,
// one sync after another as long as new returns are written, so that the
// group's own wait (NewReturnGroup::makeWrittenDurable) is for what was
// written since the last sync began, not for the whole group. It does
// nothing else: every name is given by the main thread, in order, and only
// once a sync that began after the last of the group's files was written
// has ended, which is what one syncfs at the group's end promises too.
// Every signal is blocked in it, so an interruption is handled by the main
// thread alone, as it is without the helper.
class BackgroundSync {
 public:
  // Started on a descriptor of its own of the file `fd` (on `device`), or
  // null where no thread can be started: each group then waits for its own
  // sync, as without it.
  static std::unique_ptr<BackgroundSync> start(int fd, dev_t device);
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // A new return of `bytes` written on `device`: its place in the count of
  // writes, 0 for one on another file system, which the helper does not
  // sync.
  uint64_t noteWritten(dev_t device, size_t bytes);
  // Waits for a sync begun after write number `last`; the error of any
  // sync since the last wait, or 0.
  int waitFor(uint64_t last);
  // Closes the descriptor of a replaced file on the helper, so that
  // letting go of it costs the main thread nothing; closed here when too
  // many wait already.
  void closeLater(int fd);

 private:
  BackgroundSync() = default;
  static void* helperMain(void* self);
  void syncWhileWritten();

  // Written this much since the sync under way began, the next one starts
  // without being asked: a sync for less costs more than it saves.
  static constexpr size_t kBytesBetweenSyncs = size_t{4} << 20;

  std::mutex lock_;
  std::condition_variable changed_;
  int fd_ = -1;
  dev_t device_ = 0;
  uint64_t written_ = 0;  // new returns written so far, counted
  uint64_t covered_ = 0;  // the count when the last sync that ended began
  uint64_t wanted_ = 0;   // the count the main thread waits for
  size_t bytesSinceStart_ = 0;
  int error_ = 0;  // a sync failed; told at the next group's wait
  bool stop_ = false;
  // Replaced files held open, for the helper to close; bounded so that the
  // run's files always open.
  std::vector<int> toClose_;
  size_t closeAtMost_ = 0;
  pthread_t thread_{};
  bool started_ = false;
};

// What the new returns of a run share with the file system that begins
// them: the folders held and their listings, the new returns not done
// with yet (a group commit's bookkeeping), the background sync, the
// folders to sync, the temporary files left behind and the hidden names
// taken. The file system and every new return hold it, so that a new
// return never outlives what it reaches.
struct NewReturnGroup {
  PathResolver resolver;
  // Every new return begun and not yet committed or discarded.
  std::vector<PosixNewReturn*> open;
  std::unique_ptr<BackgroundSync> backgroundSync;
  std::vector<std::string> changedFolders;  // host folders to sync
  // Temporary files that could not be removed, not yet told: their DOS
  // paths and the host's reasons.
  std::vector<std::pair<std::string, int>> leftBehind;
  // Whether new returns are made unnamed and linked in (not yet asked: -1).
  int unnamedFiles = -1;
  std::string hiddenStamp;  // "<host>-<process>-" in hidden names
  unsigned long temporaryCount = 0;

  void noteChangedFolder(std::string_view directory);
  // One sync of each file system the written returns are on (the
  // background sync's, where it covers them), so that every new return
  // written for the group has its data on the disk; a failure marks every
  // one of them, as a sync that failed may have lost any.
  Status makeWrittenDurable();
  // Whether a new return written for the group has not been named yet.
  bool anyWritten() const;
};

class PosixNewReturn : public NewReturn {
 public:
  // Begins the new return that will stand at the host path `target` (made
  // for the DOS path `newPath`), in that folder: unnamed where the host
  // allows it, else hidden. `replaced` is the file standing at `target`, or
  // null; `model` and `modelPath` the old return it is made from.
  static Status begin(std::shared_ptr<NewReturnGroup> group, const char* newPath, std::string target,
                      const struct stat* replaced, const FileFacts& model, std::string modelPath,
                      std::unique_ptr<NewReturn>& file);
  // Discarded when not committed.
  ~PosixNewReturn() override;
  PosixNewReturn(const PosixNewReturn&) = delete;
  PosixNewReturn& operator=(const PosixNewReturn&) = delete;

  Status commit(const char* newPath, const uint8_t* data, size_t n, bool replace) override;
  Status discard() override;
  // Only unnamed files wait: nothing of them stands in the folder, and a
  // signal leaves nothing behind. A hidden file waits for its own data.
  bool joinsGroupCommit() override;
  Status write(const uint8_t* data, size_t n) override;
  Status commitOver(const char* newPath, const uint8_t* data, size_t n, const StandingFile& asked) override;

 private:
  friend struct NewReturnGroup;
  PosixNewReturn(std::shared_ptr<NewReturnGroup> group, int fd);

  // `asked`, for a replacement, is what its question saw at the name. The
  // file stays uncommitted after kExists without `replace`, and after a
  // refusal of `asked`.
  Status place(const char* newPath, const uint8_t* data, size_t n, bool replace, const StandingFile* asked);
  // Done with (committed or discarded): out of the group's open new returns.
  void leaveGroup();
  // The hidden temporary that could not be removed, for leftBehind().
  void noteLeftBehind(int error);
  // For a host that makes unnamed files and cannot name them: the bytes go
  // into a file with a hidden name, which this then holds.
  int nameByCopy(const uint8_t* data, size_t n, bool replace);
  // Takes a hidden name of this process's own beside target_ into
  // `name`, through `make` (see posix_new_return.cpp).
  template <typename Make>
  int takeHiddenName(std::string& name, Make&& make);

  std::shared_ptr<NewReturnGroup> group_;
  int fd_;
  bool done_ = false;      // committed or discarded
  bool written_ = false;   // its bytes are in the file
  bool durable_ = false;   // and on the disk
  uint64_t writtenAt_ = 0;  // its place in the background sync's count of writes
  int durableError_ = 0;    // why they could not be made durable
  std::string temporaryPath_;  // empty while the new return has no name
  std::string target_;         // the resolved name
  std::string targetDos_;      // and the path it was made for
  // The file whose owner, bits and attributes it took when it was made.
  ino_t attributesFrom_ = 0;
  dev_t attributesDevice_ = 0;
  // The old return it is made from, which bounds what a replacement grants.
  FileFacts model_;
  std::string modelPath_;
};

}  // namespace rollfwd
