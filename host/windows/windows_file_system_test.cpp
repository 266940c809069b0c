#include "host/windows/windows_file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/windows/windows_scratch_test.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

std::vector<std::string> searchAll(WindowsFileSystem& fs, const std::string& pattern, Status& last) {
  std::vector<std::string> names;
  char name[kFileNameSize];
  for (last = fs.findFirst(pattern.c_str(), name); last.ok(); last = fs.findNext(name)) names.push_back(name);
  return names;
}

TEST(WindowsSearch, OrdinaryFilesWithOwnDosNamesInUpperCasedOrder) {
  ScratchFolder scratch;
  for (const char* name : {"b.R92", "A.R92", "C.r92", "AB.R92", "Taxpayer Smith.R92", "LONGNAME1.R92", "D.R93"}) {
    scratch.write(name, "x");
  }
  scratch.write("HIDDEN.R92", "x", FILE_ATTRIBUTE_HIDDEN);
  scratch.write("SYSTEM.R92", "x", FILE_ATTRIBUTE_SYSTEM);
  scratch.write("READONLY.R92", "x", FILE_ATTRIBUTE_READONLY);
  scratch.folder("FOLDER.R92");
  WindowsFileSystem fs;
  Status last;
  // The long names are passed over, and with them the short aliases the
  // system gives them (TAXPAY~1.R92, LONGNA~1.R92).
  EXPECT_EQ(searchAll(fs, scratch.at("*.R92"), last),
            (std::vector<std::string>{"A.R92", "AB.R92", "b.R92", "C.r92", "READONLY.R92"}));
  EXPECT_EQ(last.code, StatusCode::kNotFound);
  EXPECT_EQ(searchAll(fs, scratch.at("?.r92"), last), (std::vector<std::string>{"A.R92", "b.R92", "C.r92"}));
  EXPECT_EQ(searchAll(fs, scratch.at("TAXPAY~1.R92"), last), std::vector<std::string>{});
  EXPECT_EQ(last.code, StatusCode::kNotFound);
  // A search started anew forgets the one before.
  char name[kFileNameSize];
  ASSERT_TRUE(fs.findFirst(scratch.at("D.*").c_str(), name).ok());
  EXPECT_STREQ(name, "D.R93");
  EXPECT_EQ(fs.findNext(name).code, StatusCode::kNotFound);
}

TEST(WindowsSearch, MissingOrEmptyFolderFindsNothing) {
  ScratchFolder scratch;
  scratch.folder("EMPTY");
  WindowsFileSystem fs;
  char name[kFileNameSize];
  EXPECT_EQ(fs.findFirst(scratch.at("EMPTY\\*.R92").c_str(), name).code, StatusCode::kNotFound);
  EXPECT_EQ(fs.findFirst(scratch.at("NOWHERE\\*.R92").c_str(), name).code, StatusCode::kNotFound);
}

TEST(WindowsReadFile, ReadsWholeAndRefusesWhatIsNoReturn) {
  ScratchFolder scratch;
  std::string bytes(100000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  scratch.write("BIG.R92", bytes);
  scratch.write("LOCKED.R92", "locked", FILE_ATTRIBUTE_READONLY);
  scratch.folder("FOLDER.R92");
  WindowsFileSystem fs;
  ByteBuffer read;
  FileFacts facts;
  ASSERT_TRUE(fs.readFile(scratch.at("big.r92").c_str(), OpenMode::kReadReturn, read, facts).ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data()), read.size()), bytes);
  EXPECT_TRUE(facts.opened);

  // Marked read-only: refused as a return, as DOS refuses it for update,
  // but read as the control file.
  Status locked = fs.readFile(scratch.at("LOCKED.R92").c_str(), OpenMode::kReadReturn, read, facts);
  EXPECT_EQ(locked.code, StatusCode::kReadOnly);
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
  for (const Case& c : cases) EXPECT_EQ(fs.pathKind(c.path.c_str()), c.kind) << c.path;
}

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

TEST(WindowsLabelsOutput, FilesTakeTheBytesAsTheyAreAndDevicesAreRefused) {
  ScratchFolder scratch;
  scratch.write("OLD.TXT", "what was there before, and longer than the labels");
  scratch.write("LOCKED.TXT", "x", FILE_ATTRIBUTE_READONLY);
  scratch.folder("FOLDER");
  WindowsFileSystem fs;
  const std::string labels = "JOHN SMITH\r\n12 MAIN ST\r\n\f\x81\xDA\n";
  for (const char* name : {"NEW.TXT", "OLD.TXT"}) {
    std::unique_ptr<OutputFile> output;
    ASSERT_TRUE(fs.openLabelsOutput(scratch.at(name).c_str(), output).ok()) << name;
    ASSERT_TRUE(output->write(reinterpret_cast<const uint8_t*>(labels.data()), labels.size()).ok());
    ASSERT_TRUE(output->close().ok());
    EXPECT_EQ(scratch.read(name), labels) << name;
  }
  {
    // NUL takes everything and leaves nothing behind.
    std::unique_ptr<OutputFile> output;
    ASSERT_TRUE(fs.openLabelsOutput("nul", output).ok());
    EXPECT_TRUE(output->write(reinterpret_cast<const uint8_t*>(labels.data()), labels.size()).ok());
    EXPECT_TRUE(output->close().ok());
  }
  struct Case {
    std::string name;
    StatusCode code;
  } cases[] = {
      {scratch.at("LOCKED.TXT"), StatusCode::kReadOnly}, {scratch.at("FOLDER"), StatusCode::kNotAFile},
      {"COM1", StatusCode::kNotAFile},                   {"AUX", StatusCode::kNotAFile},
      {"CON", StatusCode::kNotAFile},                    {scratch.at("NOWHERE\\L.TXT"), StatusCode::kNotFound},
  };
  for (const Case& c : cases) {
    std::unique_ptr<OutputFile> output;
    EXPECT_EQ(fs.openLabelsOutput(c.name.c_str(), output).code, c.code) << c.name;
    EXPECT_EQ(output, nullptr);
  }
  EXPECT_EQ(scratch.read("LOCKED.TXT"), "x");
}

TEST(WindowsReport, AppendsWholeLinesAndRefusesWhatIsNoFile) {
  ScratchFolder scratch;
  scratch.write("OLD.LOG", "line of an earlier run\n");
  scratch.folder("FOLDER");
  WindowsFileSystem fs;
  std::unique_ptr<ReportFile> first, second, made;
  ASSERT_TRUE(fs.openReport(scratch.at("OLD.LOG").c_str(), first).ok());
  ASSERT_TRUE(fs.openReport(scratch.at("OLD.LOG").c_str(), second).ok());
  // Two runs at once: each line lands whole at the end, after the other's.
  ASSERT_TRUE(first->append("one\n", 4).ok());
  ASSERT_TRUE(second->append("two\n", 4).ok());
  ASSERT_TRUE(first->append("three\n", 6).ok());
  EXPECT_TRUE(first->sync().ok());
  // Each line ends with carriage return and line feed, as Notepad expects.
  EXPECT_EQ(scratch.read("OLD.LOG"), "line of an earlier run\none\r\ntwo\r\nthree\r\n");
  ASSERT_TRUE(fs.openReport(scratch.at("NEW.LOG").c_str(), made).ok());
  ASSERT_TRUE(made->append("x\n", 2).ok());
  EXPECT_EQ(scratch.read("NEW.LOG"), "x\r\n");
  for (const std::string& path : {scratch.at("FOLDER"), std::string("NUL"), std::string("COM1"), scratch.at("con.log")}) {
    std::unique_ptr<ReportFile> refused;
    EXPECT_EQ(fs.openReport(path.c_str(), refused).code, StatusCode::kNotAFile) << path;
    EXPECT_EQ(refused, nullptr);
  }
}

// A pipe named as the report or the labels output (a program listening at
// \\.\pipe\...) is no disk file: refused, nothing written into it.
TEST(WindowsReport, APipeIsNeitherTheReportNorTheLabelsFile) {
  const std::wstring name = L"\\\\.\\pipe\\rollfwd-report-" + std::to_wstring(GetCurrentProcessId());
  std::string path;
  ASSERT_TRUE(cp437FromWide(name.c_str(), path));
  WindowsFileSystem fs;
  for (const bool report : {true, false}) {
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096,
                                     0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    Status status;
    if (report) {
      std::unique_ptr<ReportFile> file;
      status = fs.openReport(path.c_str(), file);
      if (file != nullptr) file->append("line\n", 5);
    } else {
      std::unique_ptr<OutputFile> file;
      status = fs.openLabelsOutput(path.c_str(), file);
      if (file != nullptr) {
        file->write(reinterpret_cast<const uint8_t*>("LABEL\r\n"), 7);
        file->close();
      }
    }
    EXPECT_EQ(status.code, StatusCode::kNotAFile) << (report ? "report: " : "labels: ") << hostReason(status);
    char received[64];
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(server, received, sizeof received, &got, nullptr) && got > 0)
        << "written into the pipe: " << std::string(received, got);
    CloseHandle(server);
  }
}

TEST(WindowsStatus, SystemErrorsKeepTheirCodeAndTheSystemsReason) {
  struct Case {
    DWORD error;
    StatusCode code;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, StatusCode::kNotFound}, {ERROR_PATH_NOT_FOUND, StatusCode::kNotFound},
      {ERROR_NOT_READY, StatusCode::kNotFound},      {ERROR_INVALID_DRIVE, StatusCode::kNotFound},
      {ERROR_FILE_EXISTS, StatusCode::kExists},      {ERROR_ALREADY_EXISTS, StatusCode::kExists},
      {ERROR_ACCESS_DENIED, StatusCode::kReadOnly},  {ERROR_SHARING_VIOLATION, StatusCode::kReadOnly},
      {ERROR_WRITE_PROTECT, StatusCode::kReadOnly},  {ERROR_DISK_FULL, StatusCode::kNoSpace},
      {ERROR_CRC, StatusCode::kIoError},
  };
  for (const Case& c : cases) {
    Status status = systemFailure(static_cast<int>(c.error));
    EXPECT_EQ(status.code, c.code) << c.error;
    const std::string reason = hostReason(status);
    EXPECT_FALSE(reason.empty()) << c.error;
    // A phrase to follow a colon: no period, no line end.
    EXPECT_EQ(reason.find_last_of(".\r\n"), reason.size() > 0 && reason.back() == '.' ? 0 : std::string::npos)
        << reason;
  }
  // Two reasons asked for in one message stay apart.
  const char* first = systemReason(ERROR_FILE_NOT_FOUND);
  const char* second = systemReason(ERROR_ACCESS_DENIED);
  EXPECT_STRNE(first, second);
  // An errno value is still read as one.
  EXPECT_EQ(std::string(hostReason(hostFailure(2))), std::string(std::strerror(2)));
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
