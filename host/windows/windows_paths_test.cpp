#include "host/windows/windows_file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "host/windows/windows_scratch_test.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

TEST(WindowsHoldFolder, HoldsFoldersAndFindsNoneWhereThereIsNone) {
  ScratchFolder scratch;
  scratch.folder("1992");
  scratch.write("FILE", "x");
  WindowsFileSystem fs;
  EXPECT_TRUE(fs.holdFolder(scratch.at("1992").c_str()).ok());
  EXPECT_TRUE(fs.holdFolder((scratch.at("1992") + "\\").c_str()).ok());
  // While it is held its path names it: it can be neither renamed nor
  // removed.
  EXPECT_FALSE(MoveFileW(wideFromCp437(scratch.at("1992").c_str()).c_str(),
                         wideFromCp437(scratch.at("MOVED").c_str()).c_str()));
  EXPECT_FALSE(RemoveDirectoryW(wideFromCp437(scratch.at("1992").c_str()).c_str()));
  // A drive letter that stands for no drive, like a drive without its disk,
  // is a folder that is not there.
  for (const std::string& path : {scratch.at("1993"), scratch.at("FILE"), std::string("Q:\\"), std::string("Q:"),
                                  std::string("NUL")}) {
    EXPECT_EQ(fs.holdFolder(path.c_str()).code, StatusCode::kNotFound) << path;
  }
}

TEST(WindowsCurrentDirectory, EachDriveHasItsOwnCurrentFolder) {
  ScratchFolder scratch;
  scratch.folder("TAX");
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(wideFromCp437(scratch.at("TAX").c_str()).c_str()));
  WindowsFileSystem fs;
  const int drive = fs.currentDrive();
  char path[kCurrentDirectorySize];
  fs.currentDirectory(drive, path);
  const std::string expected = scratch.at("TAX");
  ASSERT_LT(expected.size(), kCurrentDirectorySize);
  EXPECT_EQ(std::string(path), expected);
  EXPECT_EQ(path[0], static_cast<char>('A' + drive - 1));

  // A folder too long for DOS is given by its short name, which names it
  // all the same, or as "." when even that is too long.
  scratch.folder("TAX\\Returns Of The Nineteen Ninety Two Season");
  scratch.folder("TAX\\Returns Of The Nineteen Ninety Two Season\\Office Two");
  const std::string deep = scratch.at("TAX\\Returns Of The Nineteen Ninety Two Season\\Office Two");
  ASSERT_TRUE(SetCurrentDirectoryW(wideFromCp437(deep.c_str()).c_str()));
  fs.currentDirectory(drive, path);
  if (std::string(path) != ".") {
    wchar_t longName[MAX_PATH];
    ASSERT_NE(GetLongPathNameW(wideFromCp437(path).c_str(), longName, MAX_PATH), 0u) << path;
    EXPECT_EQ(std::wstring(longName), wideFromCp437(deep.c_str()));
  }

  // Another drive's current folder is the one the system keeps for it.
  const int other = drive == 25 ? 24 : 25;
  const wchar_t otherLetter = static_cast<wchar_t>(L'A' + other - 1);
  const wchar_t variable[] = {L'=', otherLetter, L':', L'\0'};
  const std::wstring kept = std::wstring(1, otherLetter) + L":\\RETURNS\\1992";
  SetEnvironmentVariableW(variable, kept.c_str());
  fs.currentDirectory(other, path);
  EXPECT_EQ(wideFromCp437(path), kept);
  SetEnvironmentVariableW(variable, nullptr);
  fs.currentDirectory(other, path);
  EXPECT_EQ(wideFromCp437(path), std::wstring(1, otherLetter) + L":\\");
  SetCurrentDirectoryW(saved);
}

// One file by any spelling Windows takes for it; another file, or none, is
// another.
TEST(WindowsIdentify, OneFileByEverySpellingAndNoFileByItsFullPath) {
  ScratchFolder scratch;
  scratch.write("RUN.CTL", "x");
  scratch.write("OTHER.TXT", "x");
  scratch.folder("SUB");
  WindowsFileSystem fs;
  const FileIdentity control = fs.identify(scratch.at("RUN.CTL").c_str());
  ASSERT_TRUE(control.exists);
  for (const std::string& spelling : {scratch.at("run.ctl"), scratch.at("SUB\\..\\RUN.CTL"), scratch.at("RUN.CTL.")}) {
    SCOPED_TRACE(spelling);
    EXPECT_TRUE(sameFile(fs.identify(spelling.c_str()), control));
    EXPECT_TRUE(sameFile(fs.identifyReport(spelling.c_str()), control));
  }
  EXPECT_FALSE(sameFile(fs.identify(scratch.at("OTHER.TXT").c_str()), control));
  const FileIdentity absent = fs.identify(scratch.at("SUB\\..\\new.r93").c_str());
  EXPECT_FALSE(absent.exists);
  EXPECT_EQ(absent.resolvedPath, fs.identify(scratch.at("NEW.R93").c_str()).resolvedPath);
  EXPECT_FALSE(fs.identify("NUL").exists);
  EXPECT_TRUE(fs.identify("NUL").resolvedPath.empty());
}

}  // namespace
}  // namespace rollfwd
