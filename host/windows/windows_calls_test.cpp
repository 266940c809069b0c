// Faults the system cannot be made to give under test, given through the
// host's table of calls: a listing that breaks off, a name that cannot be
// looked at, flushes and folder opens that fail at the last steps of a run,
// a security descriptor that cannot be read.
#include "host/windows/windows_calls.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/windows/windows_file_system.h"
#include "host/windows/windows_scratch_test.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

// The system's own calls again when a test ends, however it ends.
struct SystemCallsRestored {
  ~SystemCallsRestored() { windowsCalls() = WindowsCalls{}; }
};

const uint8_t kBytes[] = {'N', 'E', 'W', 0, 0x1A};

std::vector<std::string> temporaryFiles(const ScratchFolder& scratch) {
  std::vector<std::string> names;
  for (const std::string& name : scratch.names()) {
    if (name.find(".TMP") != std::string::npos) names.push_back(name);
  }
  return names;
}

int findNextCalls = 0;
BOOL WINAPI findNextBreakingOffAtTheThird(HANDLE search, LPWIN32_FIND_DATAW entry) {
  if (++findNextCalls == 3) {
    SetLastError(ERROR_NETNAME_DELETED);
    return FALSE;
  }
  return FindNextFileW(search, entry);
}

// A share that drops while its folder is listed: the returns not yet listed
// are not taken for none; the search fails with the system's reason.
TEST(WindowsFaults, AListingThatBreaksOffPartWayIsNeverTheWholeFolder) {
  ScratchFolder scratch;
  for (const char* name : {"ADAMS.R92", "BROWN.R92", "JONES.R92", "SMITH.R92", "WHITE.R92"}) scratch.write(name, "R");
  SystemCallsRestored restored;
  findNextCalls = 0;
  windowsCalls().findNextFile = findNextBreakingOffAtTheThird;
  WindowsFileSystem fs;
  char name[kFileNameSize] = {};
  Status status = fs.findFirst(scratch.at("*.R92").c_str(), name);
  EXPECT_FALSE(status.ok()) << "found " << name;
  EXPECT_NE(status.code, StatusCode::kNotFound);
  EXPECT_TRUE(status.systemNumber);
  EXPECT_EQ(status.errorNumber, ERROR_NETNAME_DELETED);
  EXPECT_EQ(fs.findNext(name).code, StatusCode::kNotFound);
}

DWORD lookRefusedForSmith(const NtName& name, NtEntry& entry) {
  if (name.name == L"SMITH.R93") return ERROR_ACCESS_DENIED;
  return ntLook(name, entry);
}

// A name whose folder may not be listed may still hold a client's return:
// it is never taken for a free name, neither when the run asks whether to
// replace nor when it replaces.
TEST(WindowsFaults, ANameThatCannotBeLookedAtIsNotTakenForAbsent) {
  ScratchFolder scratch;
  scratch.write("SMITH.R93", "a client's return");
  SystemCallsRestored restored;
  windowsCalls().look = lookRefusedForSmith;
  WindowsFileSystem fs;
  EXPECT_EQ(fs.pathKind(scratch.at("SMITH.R93").c_str()), PathKind::kOther);
  StandingFile standing;
  EXPECT_EQ(fs.standingFile(scratch.at("SMITH.R93").c_str(), standing), PathKind::kOther);
  EXPECT_EQ(fs.pathKind(scratch.at("JONES.R93").c_str()), PathKind::kAbsent);
  EXPECT_EQ(scratch.read("SMITH.R93"), "a client's return");
}

DWORD pipeAtSmith(const NtName& name, ACCESS_MASK access, ULONG attributes, ULONG share, ULONG disposition,
                  ULONG options, HANDLE& file) {
  if (name.name != L"SMITH.R92") return ntOpen(name, access, attributes, share, disposition, options, file);
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&file, &writeEnd, nullptr, 0)) return GetLastError();
  DWORD written = 0;
  WriteFile(writeEnd, "HEAD\x1A", 5, &written, nullptr);
  CloseHandle(writeEnd);
  return 0;
}

// What opens at a return's name as a pipe (a share's server may show one
// as a file) is no return: nothing of it is read.
TEST(WindowsFaults, APipeAtAReturnsNameIsNoReturn) {
  ScratchFolder scratch;
  SystemCallsRestored restored;
  windowsCalls().open = pipeAtSmith;
  WindowsFileSystem fs;
  ByteBuffer read;
  FileFacts facts;
  for (OpenMode mode : {OpenMode::kReadReturn, OpenMode::kReadText}) {
    EXPECT_EQ(fs.readFile(scratch.at("SMITH.R92").c_str(), mode, read, facts).code, StatusCode::kNotAFile);
    EXPECT_EQ(read.size(), 0u);
  }
}

DWORD failingWith = 0;
BOOL WINAPI failingFlush(HANDLE) {
  SetLastError(failingWith);
  return FALSE;
}
DWORD WINAPI failingSecurity(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                             PSECURITY_DESCRIPTOR*) {
  return ERROR_ACCESS_DENIED;
}
DWORD failingFolderOpen(const NtName& name, ACCESS_MASK access, ULONG attributes, ULONG share, ULONG disposition,
                        ULONG options, HANDLE& file) {
  if ((options & kNtDirectoryFile) != 0) return failingWith;
  return ntOpen(name, access, attributes, share, disposition, options, file);
}

// The last steps of a run fail: each is told with the system's reason, no
// return takes its name unflushed, a return whose security cannot be kept
// is not replaced, and no temporary file stays.
TEST(WindowsFaults, FaultsAtTheLastStepsAreToldWithTheSystemsReason) {
  ScratchFolder scratch;
  SystemCallsRestored restored;
  WindowsFileSystem fs;

  // The group's flush fails: no return of it counts as on the disk, and
  // one committed after that flushes itself, and fails the same way.
  std::unique_ptr<NewReturn> made;
  ASSERT_TRUE(fs.createNewReturn(scratch.at("NEW.R93").c_str(), FileFacts{}, made).ok());
  ASSERT_TRUE(made->joinsGroupCommit());
  ASSERT_TRUE(made->write(kBytes, sizeof kBytes).ok());
  failingWith = ERROR_DISK_FULL;
  windowsCalls().flushFileBuffers = failingFlush;
  Status status = fs.makeWrittenDurable();
  EXPECT_EQ(status.errorNumber, ERROR_DISK_FULL);
  status = made->commit(scratch.at("NEW.R93").c_str(), kBytes, sizeof kBytes, false);
  EXPECT_EQ(status.errorNumber, ERROR_DISK_FULL);
  made.reset();
  EXPECT_EQ(scratch.read("NEW.R93"), "<absent>");
  EXPECT_TRUE(temporaryFiles(scratch).empty());

  // The report's flush at the end of the run.
  std::unique_ptr<ReportFile> report;
  windowsCalls() = WindowsCalls{};
  ASSERT_TRUE(fs.openReport(scratch.at("RUN.TXT").c_str(), report).ok());
  ASSERT_TRUE(report->append("line\n", 5).ok());
  windowsCalls().flushFileBuffers = failingFlush;
  EXPECT_EQ(report->sync().errorNumber, ERROR_DISK_FULL);
  report.reset();

  // The folder a return was named in, and the one a control file was
  // removed from: flushed once each, and a folder that cannot be opened
  // (a drive gone) or flushed is a failure. One that may not be opened for
  // writing is left to the file system.
  struct Case {
    const char* what;
    bool removal;
    bool openFails;
    DWORD error;
    bool fails;
  } cases[] = {
      {"folder open fails", false, true, ERROR_NOT_READY, true},
      {"folder flush fails", false, false, ERROR_DISK_FULL, true},
      {"folder of a removal cannot be opened", true, true, ERROR_NOT_READY, true},
      {"folder of a removal not flushed", true, false, ERROR_DISK_FULL, true},
      {"folder that may not be written", false, true, ERROR_ACCESS_DENIED, false},
  };
  for (const Case& c : cases) {
    windowsCalls() = WindowsCalls{};
    scratch.write("RF.CTL", "control");
    if (c.removal) {
      ASSERT_TRUE(fs.remove(scratch.at("RF.CTL").c_str()).ok()) << c.what;
    } else {
      ASSERT_TRUE(fs.createNewReturn(scratch.at("NAMED.R93").c_str(), FileFacts{}, made).ok()) << c.what;
      ASSERT_TRUE(made->commit(scratch.at("NAMED.R93").c_str(), kBytes, sizeof kBytes, true).ok()) << c.what;
      made.reset();
    }
    failingWith = c.error;
    if (c.openFails) {
      windowsCalls().open = failingFolderOpen;
    } else {
      windowsCalls().flushFileBuffers = failingFlush;
    }
    status = fs.syncFolders();
    EXPECT_EQ(status.ok(), !c.fails) << c.what;
    if (c.fails) {
      EXPECT_EQ(status.errorNumber, static_cast<int>(c.error)) << c.what;
    }
    windowsCalls() = WindowsCalls{};
    EXPECT_TRUE(fs.syncFolders().ok()) << c.what << ": each folder is flushed once";
  }

  // The owner and access list of the return replaced cannot be read: it
  // is not replaced by a file others may read.
  scratch.write("OLD.R93", "kept");
  windowsCalls().getSecurityInfo = failingSecurity;
  ASSERT_TRUE(fs.createNewReturn(scratch.at("OLD.R93").c_str(), FileFacts{}, made).ok());
  status = made->commit(scratch.at("OLD.R93").c_str(), kBytes, sizeof kBytes, true);
  EXPECT_EQ(status.errorNumber, ERROR_ACCESS_DENIED);
  made.reset();
  EXPECT_EQ(scratch.read("OLD.R93"), "kept");
  EXPECT_TRUE(temporaryFiles(scratch).empty());
}

}  // namespace
}  // namespace rollfwd
