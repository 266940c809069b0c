/*
 * Runs readFile and pathKind on real entries that each test puts in its own ScratchFolder, asking
 * through a fresh WindowsFileSystem. Single reads come first, then tables of paths with the code
 * or kind expected. One buffer and one FileFacts serve every read, which works because readFile
 * resets both on entry.
 */
#include "host/windows/windows_file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "host/windows/windows_scratch_test.h"

namespace rollfwd {
namespace {

TEST(WindowsReadFile, ReadsWholeAndRefusesWhatIsNoReturn) {
  ScratchFolder scratch;
  std::string bytes(100000, '\0');
  // Seven is odd, so each run of 256 bytes holds every byte value once, zero, CR and LF included:
  // a read that stopped at a zero or translated line ends would not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  scratch.write("BIG.R92", bytes);
  scratch.write("LOCKED.R92", "locked", FILE_ATTRIBUTE_READONLY);
  scratch.folder("FOLDER.R92");
  WindowsFileSystem fs;
  ByteBuffer read;
  FileFacts facts;
  // Asked for in lower case though written as BIG.R92. readFile asks for 100001 bytes, one more
  // than the size, and the short count of 100000 tells it the end is reached.
  ASSERT_TRUE(fs.readFile(scratch.at("big.r92").c_str(), OpenMode::kReadReturn, read, facts).ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data()), read.size()), bytes);
  EXPECT_TRUE(facts.opened);

  // Marked read-only: refused as a return, as DOS refuses it for update,
  // but read as the control file.
  Status locked = fs.readFile(scratch.at("LOCKED.R92").c_str(), OpenMode::kReadReturn, read, facts);
  EXPECT_EQ(locked.code, StatusCode::kReadOnly);
  // The read before left this true; a refusal must not keep it.
  EXPECT_FALSE(facts.opened);
  EXPECT_STRNE(hostReason(locked), "");
  ASSERT_TRUE(fs.readFile(scratch.at("LOCKED.R92").c_str(), OpenMode::kReadText, read, facts).ok());
  EXPECT_EQ(read.size(), 6u);
  EXPECT_EQ(facts.permissionBits, 0444);

  struct Case {
    std::string path;
    StatusCode code;
  } cases[] = {
      {scratch.at("FOLDER.R92"), StatusCode::kNotAFile},
      {scratch.at("ABSENT.R92"), StatusCode::kNotFound},
      {scratch.at("NOWHERE\\A.R92"), StatusCode::kNotFound},
      // Devices are refused before anything is opened: COM1 and AUX would
      // wait for a serial line, NUL would read as an empty file.
      {"NUL", StatusCode::kNotAFile},
      {scratch.at("nul.r92"), StatusCode::kNotAFile},
      {scratch.at("COM1.R92"), StatusCode::kNotAFile},
      {"AUX", StatusCode::kNotAFile},
      {"CON", StatusCode::kNotAFile},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs.readFile(c.path.c_str(), OpenMode::kReadReturn, read, facts).code, c.code) << c.path;
  }
}

TEST(WindowsPathKind, FilesFoldersDevicesAndNothing) {
  ScratchFolder scratch;
  scratch.write("FILE.R93", "x");
  scratch.folder("FOLDER.R93");
  WindowsFileSystem fs;
  struct Case {
    std::string path;
    PathKind kind;
  } cases[] = {
      {scratch.at("file.r93"), PathKind::kFile},     {scratch.at("FOLDER.R93"), PathKind::kOther},
      {scratch.at("ABSENT.R93"), PathKind::kAbsent}, {scratch.at("NOWHERE\\A.R93"), PathKind::kAbsent},
      {scratch.at("PRN.R93"), PathKind::kOther},     {"COM2", PathKind::kOther},
  };
  // A missing folder counts as absent, like a missing file, while a device name is kOther even
  // with an extension and no such entry in the folder.
  for (const Case& c : cases) EXPECT_EQ(fs.pathKind(c.path.c_str()), c.kind) << c.path;
}

}  // namespace
}  // namespace rollfwd
