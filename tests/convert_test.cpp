// rollfwd converting real return files on the host: interactive runs with
// keys on standard input, batch runs with a control file and the hand-over,
// and the files left behind compared byte for byte with expected returns
// kept in their text form.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/scratch_folder.h"
#include "tests/skip_support.h"
#include "testing/fixtures.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

std::string fixtureBytes(const std::string& name) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(loadFixture(name, bytes, error)) << error;
  return std::string(bytes.begin(), bytes.end());
}

std::string builtBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(buildReturnFromText(text, bytes, error)) << error;
  return std::string(bytes.begin(), bytes.end());
}

// The text form, so that a mismatch shows which record differs.
std::string textOf(const std::string& bytes) {
  return dumpReturnAsText(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

const std::string kExisting = "AN EXISTING 1993 RETURN";

struct ProgramRun {
  int status;
  std::string output;  // what the program showed: line mode on standard error
};

class ConvertProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path.empty());
    scratch.makeDirectory("old92");
    scratch.makeDirectory("new93");
  }

  // Runs rollfwd in the scratch directory with `keys` on standard input.
  // `as` goes before the program (a command that runs it as another user).
  ProgramRun run(const std::string& arguments, const std::string& keys, const std::string& as = "") {
    scratch.makeFile("keys.in", keys);
    // The build directory: ROLLFWD_BUILD under CTest, else where this test runs from.
    const char* build = std::getenv("ROLLFWD_BUILD");
    std::string program = (build != nullptr ? std::filesystem::path(build)
                                            : std::filesystem::read_symlink("/proc/self/exe").parent_path()) /
                          "rollfwd";
    std::string command =
        "cd '" + scratch.path + "' && " + as + "'" + program + "' " + arguments + " <keys.in >shown.txt 2>&1";
    int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, scratch.contentOf("shown.txt")};
  }
  // An interactive conversion of old92 into new93; the first key answers
  // the banner.
  ProgramRun convert(const std::string& keys, const std::string& options = "-2") {
    return run(options + " -Aold92 -Cnew93", "x" + keys);
  }

  void putOld(const std::string& name, const std::string& fixture) {
    scratch.makeFile("old92/" + name + ".R92", fixtureBytes(fixture));
  }
  std::string newFile(const std::string& name) { return scratch.contentOf("new93/" + name + ".R93"); }
  std::vector<std::string> newFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch / "new93")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void expectConverted(const std::string& name, const std::string& expectedFixture) {
    std::string expected = fixtureBytes(expectedFixture);
    std::string actual = newFile(name);
    EXPECT_EQ(textOf(actual), textOf(expected)) << name;
    EXPECT_TRUE(actual == expected) << name << " differs from " << expectedFixture;
  }

  ScratchDirectory scratch;
};

TEST_F(ConvertProgramTest, ConvertsEveryMatchingReturn) {
  for (const char* name : {"ALPHA", "BRAVO", "CHARLIE"}) putOld(name, "convert_basic.txt");
  ProgramRun r = convert("");
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* name : {"ALPHA", "BRAVO", "CHARLIE"}) expectConverted(name, "convert_basic_new.txt");
  EXPECT_EQ(newFiles(), (std::vector<std::string>{"ALPHA.R93", "BRAVO.R93", "CHARLIE.R93"}));

  std::filesystem::remove_all(scratch / "new93");
  scratch.makeDirectory("new93");
  r = convert("", "-1");
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* name : {"ALPHA", "BRAVO", "CHARLIE"}) expectConverted(name, "convert_basic_new_level1.txt");
}

// Names that start with a period are hidden files, never returns, even where
// the rest would pass for an 8.3 name.
TEST_F(ConvertProgramTest, TheSearchPassesOverDotNames) {
  for (const char* name : {".R92", ".X.R92", "ALPHA.R92"}) {
    scratch.makeFile(std::string("old92/") + name, fixtureBytes("convert_basic.txt"));
  }
  ProgramRun r = convert("");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(newFiles(), std::vector<std::string>{"ALPHA.R93"}) << r.output;
  // Only ALPHA was tried: a dot name taken up fails at its new file.
  EXPECT_EQ(r.output.find("Cannot"), std::string::npos) << r.output;
}

struct KeyCase {
  const char* name;
  std::string keys;
  bool replaces;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class OverwriteAnswerTest : public ConvertProgramTest, public testing::WithParamInterface<KeyCase> {};

// Two existing new returns: the first answer is the key under test, the
// second a 'Y', which shows that an extended key took both of its codes.
TEST_P(OverwriteAnswerTest, ReplacesOnlyOnYes) {
  const KeyCase& c = GetParam();
  putOld("ALPHA", "convert_basic.txt");
  putOld("BRAVO", "convert_basic.txt");
  scratch.makeFile("new93/ALPHA.R93", kExisting);
  scratch.makeFile("new93/BRAVO.R93", kExisting);
  ProgramRun r = convert(c.keys + "Y");
  EXPECT_EQ(r.status, 0) << r.output;
  if (c.replaces) {
    expectConverted("ALPHA", "convert_basic_new.txt");
  } else {
    EXPECT_EQ(newFile("ALPHA"), kExisting);
    EXPECT_NE(r.output.find("Skipping: NEW93\\ALPHA.R93"), std::string::npos) << r.output;
  }
  expectConverted("BRAVO", "convert_basic_new.txt");
  EXPECT_NE(r.output.find("A 1993 tax return already exists named: NEW93\\ALPHA.R93"), std::string::npos);
  EXPECT_EQ(newFiles(), (std::vector<std::string>{"ALPHA.R93", "BRAVO.R93"}));
}

INSTANTIATE_TEST_SUITE_P(Keys, OverwriteAnswerTest,
                         testing::Values(KeyCase{"UpperY", "Y", true}, KeyCase{"LowerY", "y", true},
                                         KeyCase{"N", "N", false}, KeyCase{"Enter", "\n", false},
                                         KeyCase{"CursorKey", std::string("\0H", 2), false}),
                         [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(ConvertProgramTest, EndOfInputAtTheQuestionSkips) {
  putOld("ALPHA", "convert_basic.txt");
  scratch.makeFile("new93/ALPHA.R93", kExisting);
  ProgramRun r = convert("");
  EXPECT_EQ(r.status, 8) << r.output;
  EXPECT_EQ(newFile("ALPHA"), kExisting);
}

TEST_F(ConvertProgramTest, LastOfThreeSkippedEndsWithStatus8) {
  for (const char* name : {"ALPHA", "BRAVO", "CHARLIE"}) putOld(name, "convert_basic.txt");
  scratch.makeFile("new93/CHARLIE.R93", kExisting);
  ProgramRun r = convert("N");
  EXPECT_EQ(r.status, 8) << r.output;
  expectConverted("ALPHA", "convert_basic_new.txt");
  expectConverted("BRAVO", "convert_basic_new.txt");
  EXPECT_EQ(newFile("CHARLIE"), kExisting);
}

TEST_F(ConvertProgramTest, ReadOnlyOldReturnCreatesNothing) {
  putOld("ALPHA", "convert_basic.txt");
  ::chmod((scratch / "old92/ALPHA.R92").c_str(), 0444);
  ProgramRun r = convert("");
  EXPECT_EQ(r.status, 7) << r.output;
  EXPECT_NE(r.output.find("Cannot open 1992 tax return:\nOLD92\\ALPHA.R92\n"), std::string::npos) << r.output;
  EXPECT_TRUE(newFiles().empty());
}

TEST_F(ConvertProgramTest, ReadOnlyNewReturnIsRefusedAfterYes) {
  putOld("ALPHA", "convert_basic.txt");
  scratch.makeFile("new93/ALPHA.R93", kExisting, 0444);
  ProgramRun r = convert("Y");
  EXPECT_EQ(r.status, 8) << r.output;
  EXPECT_NE(r.output.find("Cannot open 1993 tax return:\nNEW93\\ALPHA.R93\n"), std::string::npos) << r.output;
  EXPECT_EQ(newFile("ALPHA"), kExisting);
  EXPECT_EQ(newFiles(), std::vector<std::string>{"ALPHA.R93"});
}

TEST_F(ConvertProgramTest, NoSurvivingFormLeavesNoNewReturn) {
  putOld("ALPHA", "convert_all_pruned.txt");
  ProgramRun r = convert("");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(newFiles().empty());
}

TEST_F(ConvertProgramTest, DamagedReturnAmongGoodOnes) {
  putOld("ALPHA", "convert_basic.txt");
  // A record whose length field says more than the file holds.
  scratch.makeFile("old92/BRAVO.R92", builtBytes("header\nform code=1\nraw 4000440000"));
  putOld("CHARLIE", "convert_basic.txt");
  scratch.makeFile("new93/BRAVO.R93", kExisting);
  ProgramRun r = convert("Y");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Cannot convert damaged 1992 tax return:\nOLD92\\BRAVO.R92\n"), std::string::npos)
      << r.output;
  expectConverted("ALPHA", "convert_basic_new.txt");
  expectConverted("CHARLIE", "convert_basic_new.txt");
  EXPECT_EQ(newFile("BRAVO"), kExisting);
  EXPECT_EQ(newFiles(), (std::vector<std::string>{"ALPHA.R93", "BRAVO.R93", "CHARLIE.R93"}));
}

TEST_F(ConvertProgramTest, BatchRunConvertsEachLineAtItsLevelAndHandsOver) {
  putOld("ALPHA", "convert_basic.txt");
  putOld("BRAVO", "convert_basic.txt");
  scratch.makeFile("new93/BRAVO.R93", kExisting);
  scratch.makeFile("control.txt", "  old92\r\n  new93\r\n  2ALPHA\r\n  1BRAVO\r\n");
  scratch.makeFile("back.sh", "#!/bin/sh\necho back > handed.txt\n", 0755);
  ProgramRun r = run("-Xcontrol.txt -Yback.sh", "Y");
  EXPECT_EQ(r.status, 0) << r.output;
  expectConverted("ALPHA", "convert_basic_new.txt");
  expectConverted("BRAVO", "convert_basic_new_level1.txt");
  EXPECT_NE(r.output.find("Converting: new93\\ALPHA.R93"), std::string::npos) << r.output;
  EXPECT_TRUE(scratch.has("handed.txt"));
  EXPECT_FALSE(scratch.has("control.txt"));
}

// The new returns directory on a file system too small for the new return:
// the write fails and says why, and neither a partial nor a temporary file
// stays behind.
TEST_F(ConvertProgramTest, FullFileSystemLeavesTheExistingReturnAlone) {
  scratch.makeDirectory("full93");
  std::string mountPoint = scratch / "full93";
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16k") != 0) {
    ROLLFWD_SKIP_UNLESS_CI("cannot mount a small file system here (needs root and mount rights)");
  }
  putOld("ALPHA", "convert_basic.txt");
  scratch.makeFile("full93/ALPHA.R93", kExisting);
  // Fill what is left: dd stops with an error when the disk is full, which
  // is what it is here for, so its status says nothing.
  [[maybe_unused]] int filled =
      std::system(("dd if=/dev/zero of='" + mountPoint + "/filler' bs=1k count=64 2>/dev/null").c_str());
  ProgramRun r = run("-2 -Aold92 -Cfull93", "xY");
  std::string existing = scratch.contentOf("full93/ALPHA.R93");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(mountPoint)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  ::umount(mountPoint.c_str());

  EXPECT_EQ(r.status, 8) << r.output;
  // The host's reason follows the two messages.
  EXPECT_NE(r.output.find("Cannot write 1993 tax return:\nFULL93\\ALPHA.R93\nNo space left on device\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(existing, kExisting);
  EXPECT_EQ(names, (std::vector<std::string>{"ALPHA.R93", "filler"}));
}

// A new returns folder the user may not write to: the host's reason follows
// the two messages, and the folder stays empty. As root, the run is made as
// an ordinary user, since root may write anywhere.
TEST_F(ConvertProgramTest, FolderWithoutWritePermissionSaysPermissionDenied) {
  std::string as;
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null") != 0) ROLLFWD_SKIP_UNLESS_CI("setpriv is not installed");
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  putOld("ALPHA", "convert_basic.txt");
  ::chmod(scratch.path.c_str(), 0755);
  ::chmod((scratch / "old92").c_str(), 0755);
  ::chmod((scratch / "old92/ALPHA.R92").c_str(), 0666);
  ::chmod((scratch / "new93").c_str(), 0555);
  ProgramRun r = run("-2 -Aold92 -Cnew93", "x", as);
  ::chmod((scratch / "new93").c_str(), 0755);
  EXPECT_EQ(r.status, 8) << r.output;
  EXPECT_NE(r.output.find("Cannot open 1993 tax return:\nNEW93\\ALPHA.R93\nPermission denied\n"), std::string::npos)
      << r.output;
  EXPECT_TRUE(newFiles().empty());
}

}  // namespace
}  // namespace rollfwd
