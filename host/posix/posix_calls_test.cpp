// Faults of hosts this machine is not, given through the host's table of
// calls inside the process: file systems without unnamed files, without
// renames that keep a name or without links, a share that renames no open
// file, syncs that fail, a disk that fills, and a temporary file that
// cannot be removed.
//
// Divisions, in order:
//   the faulty calls     what each fault gives, and the fixture that sets them
//   roads to a name      unnamed files, renames and links missing; a busy share
//   syncs and writes     failed syncs, short writes and a full disk
//   what is left         a temporary left behind, a new return outliving its file system

#include "host/posix/posix_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/posix/posix_file_system.h"
#include "testing/scratch_folder.h"

namespace rollfwd {
namespace {

// The system's own calls again when a test ends, however it ends.
struct SystemCallsRestored {
  ~SystemCallsRestored() { posixCalls() = systemPosixCalls(); }
};

// ---- the faulty calls ----

// What the faulty calls give and count. Atomic: the background sync calls
// syncfs on a thread of its own.
struct Faults {
  bool noUnnamedFiles = false;
  int renameError = 0;  // of every rename that keeps a name
  int linkError = 0;
  int busyRenames = 0;  // renames refused as a share refuses an open file's
  int syncfsError = 0;
  int fsyncError = 0;
  int fdatasyncError = 0;
  int unlinkError = 0;
  size_t writeAtMost = 0;  // bytes a write takes, 0 for all
  int writeErrorAfter = -1;  // writes that work before the rest fail with ENOSPC
  std::atomic<int> unnamedOpens{0};
  std::atomic<int> noReplaceRenames{0};
  std::atomic<int> links{0};
  std::atomic<int> locks{0};
  std::atomic<int> syncfsCalls{0};
};
Faults* faults = nullptr;

int faultyOpenat(int folder, const char* name, int flags, mode_t bits) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    ++faults->unnamedOpens;
    if (faults->noUnnamedFiles) {
      errno = EOPNOTSUPP;
      return -1;
    }
  }
  return ::openat(folder, name, flags, bits);
}
int faultyRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  ++faults->noReplaceRenames;
  if (faults->busyRenames > 0) {
    --faults->busyRenames;
    errno = EBUSY;
    return -1;
  }
  if (faults->renameError != 0) {
    errno = faults->renameError;
    return -1;
  }
  return ::renameat2(fromFolder, from, toFolder, to, flags);
}
int faultyLinkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  ++faults->links;
  if (faults->linkError != 0) {
    errno = faults->linkError;
    return -1;
  }
  return ::linkat(fromFolder, from, toFolder, to, flags);
}
int countedFlock(int fd, int operation) {
  ++faults->locks;
  return ::flock(fd, operation);
}
int faultySyncfs(int fd) {
  ++faults->syncfsCalls;
  if (faults->syncfsError == 0) return ::syncfs(fd);
  errno = faults->syncfsError;
  return -1;
}
int faultyFsync(int fd) {
  if (faults->fsyncError == 0) return ::fsync(fd);
  errno = faults->fsyncError;
  return -1;
}
int faultyFdatasync(int fd) {
  if (faults->fdatasyncError == 0) return ::fdatasync(fd);
  errno = faults->fdatasyncError;
  return -1;
}
ssize_t faultyWrite(int fd, const void* data, size_t n) {
  if (faults->writeErrorAfter == 0) {
    errno = ENOSPC;
    return -1;
  }
  if (faults->writeErrorAfter > 0) --faults->writeErrorAfter;
  return ::write(fd, data, faults->writeAtMost != 0 && n > faults->writeAtMost ? faults->writeAtMost : n);
}
int faultyUnlinkat(int folder, const char* name, int flags) {
  if (faults->unlinkError == 0) return ::unlinkat(folder, name, flags);
  errno = faults->unlinkError;
  return -1;
}

class PosixFaultsTest : public ::testing::Test {
 protected:
  PosixFaultsTest() {
    faults = &given;
    PosixCalls& calls = posixCalls();
    calls.openat = faultyOpenat;
    calls.renameat2 = faultyRenameat2;
    calls.linkat = faultyLinkat;
    calls.flock = countedFlock;
    calls.syncfs = faultySyncfs;
    calls.fsync = faultyFsync;
    calls.fdatasync = faultyFdatasync;
    calls.write = faultyWrite;
    calls.unlinkat = faultyUnlinkat;
  }
  ~PosixFaultsTest() override { faults = nullptr; }

  std::string at(const std::string& name) const { return scratch / name; }
  static const uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }
  // Makes the new return at `name` with `text` in one go.
  Status make(PosixFileSystem& fs, const std::string& name, const std::string& text, bool replace) {
    std::unique_ptr<NewReturn> file;
    if (Status begun = fs.createNewReturn(at(name).c_str(), FileFacts{}, file); !begun.ok()) return begun;
    return file->commit(at(name).c_str(), bytesOf(text), text.size(), replace);
  }
  // The folder's entries with a leading period.
  std::vector<std::string> hiddenFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) {
      std::string name = entry.path().filename().string();
      if (name[0] == '.') names.push_back(name);
    }
    return names;
  }

  SystemCallsRestored restored;
  Faults given;
  ScratchDirectory scratch;
};

// ---- roads to a name ----

// Each road to a new return's name, on a host that lacks what the roads
// before it need: the return lands whole under its name, a name taken
// meanwhile is refused (kExists) and kept until the replacement is asked
// for, and no hidden file is left.
TEST_F(PosixFaultsTest, EveryRoadToANameTakesOnlyAFreeOneAndLeavesNothingHidden) {
  struct Case {
    const char* host;
    bool noUnnamedFiles;
    int renameError;
    int linkError;
    // The road taken, seen by the calls made.
    int unnamedOpens;  // of both returns
    bool linked;       // a link placed a hidden file, or named an unnamed one
    bool locked;       // the look and the rename under the folder's lock
  } cases[] = {
      {"unnamed files", false, 0, 0, 2, true, false},
      {"no unnamed files", true, 0, 0, 1, false, false},
      {"no unnamed files nor renames that keep a name", true, EINVAL, 0, 1, true, false},
      {"no unnamed files, renames that keep a name nor links", true, EINVAL, EPERM, 1, false, true},
      // Unnamed files that cannot be linked in: copied into a hidden file,
      // and every return after it made hidden.
      {"unnamed files that cannot be linked in", false, 0, EOPNOTSUPP, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::filesystem::remove(at("SMITH.R93"));
    scratch.makeFile("JONES.R93", "ANOTHER DESK'S RETURN");
    given.noUnnamedFiles = c.noUnnamedFiles;
    given.renameError = c.renameError;
    given.linkError = c.linkError;
    given.unnamedOpens = 0;
    given.links = 0;
    given.locks = 0;
    PosixFileSystem fs;

    EXPECT_TRUE(make(fs, "SMITH.R93", "SMITH 1993", false).ok());
    EXPECT_EQ(scratch.contentOf("SMITH.R93"), "SMITH 1993");

    std::unique_ptr<NewReturn> file;
    ASSERT_TRUE(fs.createNewReturn(at("JONES.R93").c_str(), FileFacts{}, file).ok());
    const std::string jones = "JONES 1993";
    Status taken = file->commit(at("JONES.R93").c_str(), bytesOf(jones), jones.size(), false);
    EXPECT_EQ(taken.code, StatusCode::kExists);
    EXPECT_EQ(scratch.contentOf("JONES.R93"), "ANOTHER DESK'S RETURN");
    EXPECT_TRUE(file->commit(at("JONES.R93").c_str(), bytesOf(jones), jones.size(), true).ok());
    EXPECT_EQ(scratch.contentOf("JONES.R93"), "JONES 1993");

    EXPECT_EQ(given.unnamedOpens, c.unnamedOpens);
    EXPECT_EQ(given.links > 0, c.linked || c.linkError != 0);
    EXPECT_EQ(given.locks > 0, c.locked);
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
  }
}

// A share that renames no open file (EBUSY): the file is closed and the
// rename tried again; when the name was taken meanwhile, the file is opened
// again, to be committed as the replacement once asked.
TEST_F(PosixFaultsTest, ShareThatRenamesNoOpenFileGetsTheFileClosedFirst) {
  given.noUnnamedFiles = true;
  PosixFileSystem fs;

  given.busyRenames = 1;
  given.noReplaceRenames = 0;
  EXPECT_TRUE(make(fs, "SMITH.R93", "SMITH 1993", false).ok());
  EXPECT_EQ(given.noReplaceRenames, 2);
  EXPECT_EQ(scratch.contentOf("SMITH.R93"), "SMITH 1993");

  scratch.makeFile("JONES.R93", "ANOTHER DESK'S RETURN");
  given.busyRenames = 1;
  std::unique_ptr<NewReturn> file;
  ASSERT_TRUE(fs.createNewReturn(at("JONES.R93").c_str(), FileFacts{}, file).ok());
  const std::string jones = "JONES 1993";
  EXPECT_EQ(file->commit(at("JONES.R93").c_str(), bytesOf(jones), jones.size(), false).code, StatusCode::kExists);
  EXPECT_EQ(scratch.contentOf("JONES.R93"), "ANOTHER DESK'S RETURN");
  EXPECT_TRUE(file->commit(at("JONES.R93").c_str(), bytesOf(jones), jones.size(), true).ok());
  EXPECT_EQ(scratch.contentOf("JONES.R93"), "JONES 1993");
  EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
}

// ---- syncs and writes ----

// A sync that fails: a group's new returns take no name (a failed syncfs
// may have lost any of them), one return alone takes none when its own
// fdatasync fails, the report's failed sync is told, and a folder's fsync
// that fails is told, unless the file system cannot sync folders at all
// (EINVAL).
TEST_F(PosixFaultsTest, FailedSyncsLeaveNoNameAndAreTold) {
  {
    SCOPED_TRACE("a group's syncfs");
    given.syncfsError = EIO;
    PosixFileSystem fs;
    std::vector<std::unique_ptr<NewReturn>> group;
    for (const char* name : {"BROWN.R93", "SMITH.R93"}) {
      ASSERT_TRUE(fs.createNewReturn(at(name).c_str(), FileFacts{}, group.emplace_back()).ok());
      ASSERT_TRUE(group.back()->joinsGroupCommit());
      ASSERT_TRUE(group.back()->write(bytesOf("1993"), 4).ok());
    }
    Status durable = fs.makeWrittenDurable();
    EXPECT_EQ(durable.code, StatusCode::kIoError);
    EXPECT_EQ(durable.errorNumber, EIO);
    EXPECT_GT(given.syncfsCalls, 0);
    given.syncfsError = 0;
    for (const char* name : {"BROWN.R93", "SMITH.R93"}) {
      SCOPED_TRACE(name);
      Status named = group.front()->commit(at(name).c_str(), nullptr, 0, false);
      group.erase(group.begin());
      EXPECT_EQ(named.errorNumber, EIO);
      EXPECT_FALSE(scratch.has(name));
    }
  }
  {
    SCOPED_TRACE("one return's fdatasync");
    given.fdatasyncError = EIO;
    PosixFileSystem fs;
    Status made = make(fs, "JONES.R93", "JONES 1993", false);
    EXPECT_EQ(made.code, StatusCode::kIoError);
    EXPECT_EQ(made.errorNumber, EIO);
    EXPECT_FALSE(scratch.has("JONES.R93"));

    SCOPED_TRACE("the report's fdatasync");
    std::unique_ptr<ReportFile> report;
    ASSERT_TRUE(fs.openReport(at("report.txt").c_str(), report).ok());
    ASSERT_TRUE(report->append("JONES\n", 6).ok());
    EXPECT_EQ(report->sync().errorNumber, EIO);
    given.fdatasyncError = 0;
  }
  struct Case {
    int error;
    StatusCode told;
  } folderSyncs[] = {{EIO, StatusCode::kIoError}, {EINVAL, StatusCode::kOk}};
  for (const Case& c : folderSyncs) {
    SCOPED_TRACE("the folder's fsync: " + std::to_string(c.error));
    PosixFileSystem fs;
    std::filesystem::remove(at("DAVIS.R93"));
    ASSERT_TRUE(make(fs, "DAVIS.R93", "DAVIS 1993", false).ok());
    given.fsyncError = c.error;
    EXPECT_EQ(fs.syncFolders().code, c.told);
    given.fsyncError = 0;
  }
  EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
}

// A disk that fills part way through a write: nothing stands at the name,
// nothing is left hidden, and the reason is the disk's. Writes the host cuts
// short go on with the rest.
TEST_F(PosixFaultsTest, WritesCutShortGoOnAndAFullDiskLeavesNothing) {
  struct Case {
    const char* what;
    bool noUnnamedFiles;
    size_t writeAtMost;
    int writeErrorAfter;
    StatusCode code;
  } cases[] = {
      {"unnamed, full after one short write", false, 3, 1, StatusCode::kNoSpace},
      {"hidden, full after one short write", true, 3, 1, StatusCode::kNoSpace},
      {"unnamed, every write short", false, 3, -1, StatusCode::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(at("SMITH.R93"));
    given.noUnnamedFiles = c.noUnnamedFiles;
    given.writeAtMost = c.writeAtMost;
    given.writeErrorAfter = c.writeErrorAfter;
    PosixFileSystem fs;
    Status made = make(fs, "SMITH.R93", "SMITH 1993", false);
    EXPECT_EQ(made.code, c.code);
    EXPECT_EQ(scratch.has("SMITH.R93"), c.code == StatusCode::kOk);
    if (c.code == StatusCode::kOk) {
      EXPECT_EQ(scratch.contentOf("SMITH.R93"), "SMITH 1993");
    }
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
  }

  SCOPED_TRACE("the report");
  given.writeAtMost = 0;
  given.writeErrorAfter = 0;
  PosixFileSystem fs;
  std::unique_ptr<ReportFile> report;
  ASSERT_TRUE(fs.openReport(at("report.txt").c_str(), report).ok());
  Status appended = report->append("SMITH\n", 6);
  EXPECT_EQ(appended.code, StatusCode::kNoSpace);
  EXPECT_EQ(appended.errorNumber, ENOSPC);
}

// ---- what is left ----

// A hidden temporary file that cannot be removed is told once, by the
// program's spelling of its folder and its own name, with the host's reason.
TEST_F(PosixFaultsTest, TemporaryThatCannotBeRemovedIsToldOnce) {
  given.noUnnamedFiles = true;
  PosixFileSystem fs;
  std::unique_ptr<NewReturn> file;
  ASSERT_TRUE(fs.createNewReturn(at("SMITH.R93").c_str(), FileFacts{}, file).ok());
  given.unlinkError = EACCES;
  Status discarded = file->discard();
  EXPECT_EQ(discarded.code, StatusCode::kReadOnly);
  EXPECT_EQ(discarded.errorNumber, EACCES);
  given.unlinkError = 0;

  std::string name;
  Status why;
  ASSERT_TRUE(fs.leftBehind(name, why));
  EXPECT_EQ(why.errorNumber, EACCES);
  const std::vector<std::string> left = hiddenFiles();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(name, scratch.path + "/" + left[0]);
  EXPECT_EQ(left[0].rfind(".SMITH.", 0), 0u) << left[0];
  EXPECT_FALSE(fs.leftBehind(name, why));
}

// A new return holds what it needs of the file system that began it: one
// still open when the file system goes is removed when it goes itself.
TEST_F(PosixFaultsTest, NewReturnThatOutlivesItsFileSystemIsStillRemoved) {
  given.noUnnamedFiles = true;
  std::unique_ptr<NewReturn> file;
  {
    PosixFileSystem fs;
    ASSERT_TRUE(fs.holdFolder(scratch.path.c_str()).ok());
    ASSERT_TRUE(fs.createNewReturn(at("SMITH.R93").c_str(), FileFacts{}, file).ok());
  }
  EXPECT_EQ(hiddenFiles().size(), 1u);
  file.reset();
  EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace rollfwd
