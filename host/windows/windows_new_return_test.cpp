#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/windows/windows_file_system.h"
#include "host/windows/windows_scratch_test.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

const uint8_t kBytes[] = {'H', 'E', 'A', 'D', 0, 1, 2, 0x0D, 0x0A, 0x1A, 0xFF};
// The length is given because the bytes hold a 0, where a plain C string would end. The 0x0D, 0x0A
// and 0x1A would show a write or read that treats the data as text.
const std::string kText(reinterpret_cast<const char*>(kBytes), sizeof kBytes);

// The names in the folder that no search of returns shows: temporary files.
std::vector<std::string> leftBehind(const ScratchFolder& scratch) {
  std::vector<std::string> names;
  for (const std::string& name : scratch.names()) {
    if (name.find(".TMP") != std::string::npos) names.push_back(name);
  }
  return names;
}

TEST(WindowsNewReturn, TakesAFreeNameOrAsksBeforeReplacing) {
  ScratchFolder scratch;
  WindowsFileSystem fs;
  std::unique_ptr<NewReturn> made;
  ASSERT_TRUE(fs.createNewReturn(scratch.at("NEW.R93").c_str(), FileFacts{}, made).ok());
  // While it is written it has a hidden name no search of returns sees.
  ASSERT_EQ(leftBehind(scratch).size(), 1u);
  EXPECT_EQ(leftBehind(scratch)[0][0], '.');
  EXPECT_NE(GetFileAttributesW(wideFromCp437(scratch.at(leftBehind(scratch)[0]).c_str()).c_str()) &
                FILE_ATTRIBUTE_HIDDEN,
            0u);
  // The name is free, so commit succeeds although replacing is not allowed.
  ASSERT_TRUE(made->commit(scratch.at("NEW.R93").c_str(), kBytes, sizeof kBytes, false).ok());
  EXPECT_EQ(scratch.read("NEW.R93"), kText);
  EXPECT_EQ(GetFileAttributesW(wideFromCp437(scratch.at("NEW.R93").c_str()).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_TRUE(leftBehind(scratch).empty());

  // A name taken meanwhile: kExists, and the file waits to replace it.
  scratch.write("TAKEN.R93", "someone else's", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(fs.createNewReturn(scratch.at("TAKEN.R93").c_str(), FileFacts{}, made).ok());
  // The lower-case spelling names the same file on Windows, so it counts as taken. The refusal
  // does not use the object up: the commit with true below is made on the same one.
  EXPECT_EQ(made->commit(scratch.at("taken.r93").c_str(), kBytes, sizeof kBytes, false).code, StatusCode::kExists);
  EXPECT_EQ(scratch.read("TAKEN.R93"), "someone else's");
  ASSERT_TRUE(made->commit(scratch.at("taken.r93").c_str(), kBytes, sizeof kBytes, true).ok());
  EXPECT_EQ(scratch.read("TAKEN.R93"), kText);
  // The replaced return's attributes stay with the name.
  EXPECT_NE(GetFileAttributesW(wideFromCp437(scratch.at("TAKEN.R93").c_str()).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_TRUE(leftBehind(scratch).empty());
}

TEST(WindowsNewReturn, ReadOnlyReturnsDevicesAndFoldersAreNeverReplaced) {
  ScratchFolder scratch;
  scratch.write("LOCKED.R93", "kept", FILE_ATTRIBUTE_READONLY);
  scratch.folder("FOLDER.R93");
  WindowsFileSystem fs;
  std::unique_ptr<NewReturn> made;
  struct Case {
    const char* name;
    StatusCode code;
  } cases[] = {{"LOCKED.R93", StatusCode::kReadOnly}, {"FOLDER.R93", StatusCode::kNotAFile}};
  for (const Case& c : cases) {
    // Creating succeeds even for a read-only file's or a folder's name; the refusal comes from
    // commit, and passing true does not override it.
    ASSERT_TRUE(fs.createNewReturn(scratch.at(c.name).c_str(), FileFacts{}, made).ok());
    EXPECT_EQ(made->commit(scratch.at(c.name).c_str(), kBytes, sizeof kBytes, true).code, c.code) << c.name;
    // Checked while made still holds the object: unlike kExists, these refusals must remove the
    // temporary file at once, as no second commit can succeed.
    EXPECT_TRUE(leftBehind(scratch).empty()) << c.name;
  }
  EXPECT_EQ(scratch.read("LOCKED.R93"), "kept");
  // Device names count with an extension, in lower case and behind a folder, and are refused
  // before there is anything to commit.
  for (const char* device : {"NUL.R93", "CON", "com1.r93", "PRN"}) {
    EXPECT_EQ(fs.createNewReturn(scratch.at(device).c_str(), FileFacts{}, made).code, StatusCode::kNotAFile) << device;
    // made still held the folder case's object when this loop began, so null here shows that a
    // failed create clears the pointer.
    EXPECT_EQ(made, nullptr);
  }
  EXPECT_EQ(fs.createNewReturn(scratch.at("NOWHERE\\A.R93").c_str(), FileFacts{}, made).code, StatusCode::kNotFound);
  // The two names are LOCKED.R93 and FOLDER.R93: neither the devices nor the missing folder added
  // one.
  EXPECT_TRUE(scratch.names().size() == 2u);
}

TEST(WindowsNewReturn, NothingAtTheTemporaryNameIsOpenedOrFollowed) {
  ScratchFolder scratch;
  WindowsFileSystem fs;
  // The first temporary name this process will take, planted beforehand.
  std::unique_ptr<NewReturn> probe;
  ASSERT_TRUE(fs.createNewReturn(scratch.at("A.R93").c_str(), FileFacts{}, probe).ok());
  std::string first = leftBehind(scratch).at(0);
  ASSERT_TRUE(probe->discard().ok());
  EXPECT_TRUE(leftBehind(scratch).empty());
  // Its count is the last before the next name; the one after it is
  // planted as a file, which must be left alone.
  const size_t count = first.rfind('-') + 1;
  // stoul stops at the dot, so a name ending in -7.TMP gives 7 and the planted one ends in -8.TMP.
  const unsigned long next = std::stoul(first.substr(count)) + 1;
  std::string planted = first.substr(0, count) + std::to_string(next) + ".TMP";
  // The first six characters are the dot and the return's name. .A.R93 and .B.R93 are equally
  // long, so the rest of the name is kept.
  planted.replace(0, 6, ".B.R93");
  scratch.write(planted, "planted");
  std::unique_ptr<NewReturn> made;
  ASSERT_TRUE(fs.createNewReturn(scratch.at("B.R93").c_str(), FileFacts{}, made).ok());
  ASSERT_TRUE(made->commit(scratch.at("B.R93").c_str(), kBytes, sizeof kBytes, false).ok());
  EXPECT_EQ(scratch.read("B.R93"), kText);
  // The commit above succeeded and the planted bytes are unchanged, so the new return was written
  // under some other temporary name.
  EXPECT_EQ(scratch.read(planted), "planted");
}

// While it is written, no other program (another desk's run, a backup, a
// scanner) may open the temporary file, to read a return half written or
// to write into it, nor remove or rename it.
TEST(WindowsNewReturn, TheTemporaryFileIsOpenForNoOneElse) {
  ScratchFolder scratch;
  WindowsFileSystem fs;
  std::unique_ptr<NewReturn> made;
  ASSERT_TRUE(fs.createNewReturn(scratch.at("NEW.R93").c_str(), FileFacts{}, made).ok());
  ASSERT_EQ(leftBehind(scratch).size(), 1u);
  const std::wstring temporary = wideFromCp437(scratch.at(leftBehind(scratch)[0]).c_str());
  for (DWORD access : {static_cast<DWORD>(GENERIC_READ), static_cast<DWORD>(GENERIC_WRITE), static_cast<DWORD>(DELETE)}) {
    HANDLE other = CreateFileW(temporary.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD error = GetLastError();
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "opened for " << access;
    if (other == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << access;
    } else {
      CloseHandle(other);
    }
  }
  ASSERT_TRUE(made->commit(scratch.at("NEW.R93").c_str(), kBytes, sizeof kBytes, false).ok());
  EXPECT_EQ(scratch.read("NEW.R93"), kText);
}

TEST(WindowsNewReturn, TheShortNameOfAnotherFileIsNeverReplaced) {
  ScratchFolder scratch;
  scratch.write("MyReturnFile.R93", "another client's");
  wchar_t alias[MAX_PATH];
  const std::wstring longPath = wideFromCp437(scratch.at("MyReturnFile.R93").c_str());
  DWORD length = GetShortPathNameW(longPath.c_str(), alias, MAX_PATH);
  std::string shortPath;
  cp437FromWide(alias, shortPath);
  if (length == 0 || shortPath == scratch.at("MyReturnFile.R93")) {
    GTEST_SKIP() << "this file system gives no short names";
  }
  WindowsFileSystem fs;
  // No file stands at the alias as its own name: no question is asked, and
  // the new return is refused with the reason.
  EXPECT_EQ(fs.pathKind(shortPath.c_str()), PathKind::kAbsent) << shortPath;
  std::unique_ptr<NewReturn> made;
  Status refused = fs.createNewReturn(shortPath.c_str(), FileFacts{}, made);
  EXPECT_EQ(refused.code, StatusCode::kExists);
  EXPECT_EQ(std::string(hostReason(refused)), "it is the short name of MYRETURNFILE.R93");
  EXPECT_EQ(made, nullptr);
  // Begun under another name and committed to the alias as a replacement:
  // refused all the same.
  const std::string other = scratch.at("OTHER.R93");
  ASSERT_TRUE(fs.createNewReturn(other.c_str(), FileFacts{}, made).ok());
  EXPECT_EQ(std::string(hostReason(made->commit(shortPath.c_str(), kBytes, sizeof kBytes, true))),
            "it is the short name of MYRETURNFILE.R93");
  EXPECT_EQ(scratch.read("MyReturnFile.R93"), "another client's");
  EXPECT_TRUE(leftBehind(scratch).empty());
}

TEST(WindowsNewReturn, AReplacementIsOfTheFileTheQuestionSaw) {
  ScratchFolder scratch;
  scratch.write("SMITH.R93", "asked about");
  scratch.write("OTHER.R93", "another desk's");
  WindowsFileSystem fs;
  StandingFile asked;
  ASSERT_EQ(fs.standingFile(scratch.at("SMITH.R93").c_str(), asked), PathKind::kFile);
  std::unique_ptr<NewReturn> made;
  ASSERT_TRUE(fs.createNewReturn(scratch.at("SMITH.R93").c_str(), FileFacts{}, made).ok());
  // Another file put at the name after the question: asked about again.
  ASSERT_TRUE(MoveFileExW(wideFromCp437(scratch.at("OTHER.R93").c_str()).c_str(),
                          wideFromCp437(scratch.at("SMITH.R93").c_str()).c_str(), MOVEFILE_REPLACE_EXISTING));
  if (asked.identity == 0) GTEST_SKIP() << "this file system gives no file numbers";
  EXPECT_EQ(made->commitOver(scratch.at("SMITH.R93").c_str(), kBytes, sizeof kBytes, asked).code,
            StatusCode::kExists);
  EXPECT_EQ(scratch.read("SMITH.R93"), "another desk's");
  // Marked read-only since: refused, and still not named.
  StandingFile again;
  ASSERT_EQ(fs.standingFile(scratch.at("SMITH.R93").c_str(), again), PathKind::kFile);
  SetFileAttributesW(wideFromCp437(scratch.at("SMITH.R93").c_str()).c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(made->commitOver(scratch.at("SMITH.R93").c_str(), kBytes, sizeof kBytes, again).code,
            StatusCode::kReadOnly);
  SetFileAttributesW(wideFromCp437(scratch.at("SMITH.R93").c_str()).c_str(), FILE_ATTRIBUTE_NORMAL);
  // The file seen now is replaced.
  ASSERT_TRUE(made->commitOver(scratch.at("SMITH.R93").c_str(), kBytes, sizeof kBytes, again).ok());
  EXPECT_EQ(scratch.read("SMITH.R93"), kText);
  EXPECT_TRUE(leftBehind(scratch).empty());
}

TEST(WindowsNewReturn, AnUncommittedReturnLeavesNothing) {
  ScratchFolder scratch;
  WindowsFileSystem fs;
  {
    std::unique_ptr<NewReturn> made;
    ASSERT_TRUE(fs.createNewReturn(scratch.at("GONE.R93").c_str(), FileFacts{}, made).ok());
  }
  // The inner block ended made's life without a commit. names() is used rather than leftBehind, so
  // a file under the final name would fail the test as well.
  EXPECT_TRUE(scratch.names().empty());
}

}  // namespace
}  // namespace rollfwd
