// Paths the user typed beside their letter-case twins, as another user of a
// shared folder makes them (NEW beside new, CTL/CONV.CTL beside
// ctl/conv.ctl): the entry spelled as typed wins, the one entry equal to it
// but for letter case stands in when there is no such entry, and two or
// more twins without it are refused with the path's own message and the
// reason, before anything is written.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_support.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

constexpr char kCaseTwins[] = "more than one name matches in another letter case";

class TypedNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    std::string text = readWholeFile(sourceDirectory() + "/samples/SMITH.txt");
    ASSERT_FALSE(text.empty());
    std::string error;
    ASSERT_TRUE(buildReturnFromText(text, smith, error)) << error;
    labelsText = readWholeFile(sourceDirectory() + "/tests/data/labels_form1.txt");
    ASSERT_FALSE(labelsText.empty());
  }

  void writeSmith(const std::string& name) { dir.write(name, std::string(smith.begin(), smith.end())); }

  void folder(const std::string& name) { std::filesystem::create_directories(dir / name); }

  // A return program that writes `mark` to ran.txt and ends with status 42.
  void program(const std::string& name, const std::string& mark) {
    dir.write(name, "#!/bin/sh\necho " + mark + " > ran.txt\nexit 42\n");
    ASSERT_EQ(::chmod((dir / name).c_str(), 0755), 0);
  }

  ProgramRun rollfwd(const std::vector<std::string>& args, const std::string& keys = "") {
    return runProgram(buildDirectory() + "/rollfwd", args, dir.path, keys);
  }

  bool isEmptyFolder(const std::string& name) { return std::filesystem::is_empty(dir / name); }

  std::vector<uint8_t> smith;
  std::string labelsText;
  TestDirectory dir;
};

TEST_F(TypedNamesTest, FolderSpelledAsTypedWinsOverItsTwin) {
  writeSmith("old/SMITH.R92");
  writeSmith("OLD/JONES.R92");
  folder("new");
  folder("NEW");
  ProgramRun lower = rollfwd({"-2", "-Aold", "-Cnew"}, "x");
  EXPECT_EQ(lower.status, 0) << lower.errors;
  EXPECT_TRUE(dir.has("new/SMITH.R93"));
  EXPECT_FALSE(dir.has("new/JONES.R93")) << "the old folder's twin was read";
  EXPECT_TRUE(isEmptyFolder("NEW")) << "a return was written into the twin";

  // The upper-case spelling, typed, is the upper-case folder's.
  ProgramRun upper = rollfwd({"-2", "-AOLD", "-CNEW"}, "x");
  EXPECT_EQ(upper.status, 0) << upper.errors;
  EXPECT_TRUE(dir.has("NEW/JONES.R93"));
  EXPECT_FALSE(dir.has("NEW/SMITH.R93"));

  // With no entry spelled as typed, the only twin stands in, as before.
  folder("Solo");
  ProgramRun solo = rollfwd({"-2", "-Aold", "-Csolo"}, "x");
  EXPECT_EQ(solo.status, 0) << solo.errors;
  EXPECT_TRUE(dir.has("Solo/SMITH.R93"));
}

TEST_F(TypedNamesTest, ControlFileAndReturnProgramSpelledAsTypedWinOverTheirTwins) {
  writeSmith("old/SMITH.R92");
  folder("mine");
  folder("theirs");
  dir.write("ctl/conv.ctl", "  old\n  mine\n  2SMITH\n");
  dir.write("CTL/CONV.CTL", "  old\n  theirs\n  2SMITH\n");
  program("bin/maintax", "mine");
  program("BIN/MAINTAX", "theirs");
  ProgramRun run = rollfwd({"-Xctl/conv.ctl", "-Ybin/maintax"});
  EXPECT_EQ(run.status, 42) << run.errors;
  EXPECT_EQ(readWholeFile(dir / "ran.txt"), "mine\n");
  EXPECT_TRUE(dir.has("mine/SMITH.R93"));
  EXPECT_TRUE(isEmptyFolder("theirs")) << "the twin control file was obeyed";
  EXPECT_FALSE(dir.has("ctl/conv.ctl"));
  EXPECT_TRUE(dir.has("CTL/CONV.CTL")) << "the twin control file was removed";
}

TEST_F(TypedNamesTest, LabelsOutputSpelledAsTypedWinsOverItsTwin) {
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(buildReturnFromText(labelsText, bytes, error)) << error;
  dir.write("lab/GOOD.R93", std::string(bytes.begin(), bytes.end()));
  program("taxprog", "done");
  dir.write("labels.txt", "mine\n");
  dir.write("LABELS.TXT", "planted\n");
  dir.write("RF.CTL", "  lab\n L0106350099000001\n  labels.txt\n  2GOOD\n");
  ProgramRun run = rollfwd({"-XRF.CTL", "-Ytaxprog"});
  EXPECT_EQ(run.status, 42) << run.errors;
  EXPECT_NE(readWholeFile(dir / "labels.txt").find("12 MAIN ST"), std::string::npos);
  EXPECT_EQ(readWholeFile(dir / "LABELS.TXT"), "planted\n") << "the labels went into the twin";
}

// Twins without the typed spelling: each path refused with its own message
// and the reason, nothing converted, the control file kept.
TEST_F(TypedNamesTest, TwinsWithoutTheTypedSpellingAreRefused) {
  writeSmith("old/SMITH.R92");
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(buildReturnFromText(labelsText, bytes, error)) << error;
  dir.write("lab/GOOD.R93", std::string(bytes.begin(), bytes.end()));
  program("taxprog", "done");
  folder("new");
  enum class Kind { kFolders, kFiles, kPrograms };
  struct Case {
    const char* what;
    Kind kind;
    std::vector<std::string> twins;
    std::string control;  // RF.CTL, for a batch run
    std::vector<std::string> args;
    int status;
    std::string shows;  // lines of standard error, one after the other
  };
  const std::string reason = std::string(kCaseTwins) + "\n";
  const Case cases[] = {
      {"old folder", Kind::kFolders, {"Prior", "PRIOR"}, "", {"-2", "-Aprior", "-Cnew"}, 2,
       "Invalid -A parameter (drive for 1992 returns).\nPRIOR\n" + reason},
      {"new folder", Kind::kFolders, {"NeXt", "NEXT"}, "", {"-2", "-Aold", "-Cnext"}, 3,
       "Invalid -C parameter (drive for 1993 returns).\nNEXT\n" + reason},
      {"folder on the way", Kind::kFolders, {"Deep", "DEEP"}, "", {"-2", "-Aold", "-Cdeep/new"}, 3,
       "Invalid -C parameter (drive for 1993 returns).\nDEEP/NEW\n" + reason},
      {"control file", Kind::kFiles, {"Conv.ctl", "CONV.CTL"}, "", {"-Xconv.ctl", "-Ytaxprog"}, 255,
       "Cannot open control file:\nCONV.CTL\n" + reason},
      {"return program", Kind::kPrograms, {"Maintax", "MAINTAX"}, "  old\n  new\n  2SMITH\n",
       {"-XRF.CTL", "-Ymaintax"}, 255, "Cannot start return program:\nMAINTAX\n" + reason},
      {"labels output", Kind::kFiles, {"Labels.txt", "LABELS.TXT"},
       "  lab\n L0106350099000001\n  labels.txt\n  2GOOD\n", {"-XRF.CTL", "-Ytaxprog"}, 3,
       "Cannot open LABELS file\n" + reason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& twin : c.twins) {
      switch (c.kind) {
        case Kind::kFolders: folder(twin + "/new"); break;
        case Kind::kFiles: dir.write(twin, "  old\n  new\n  2SMITH\n"); break;
        case Kind::kPrograms: program(twin, twin); break;
      }
    }
    if (!c.control.empty()) dir.write("RF.CTL", c.control);
    ProgramRun run = rollfwd(c.args, "x");
    EXPECT_EQ(run.status, c.status) << run.errors;
    EXPECT_NE(run.errors.find(c.shows), std::string::npos) << run.errors;
    EXPECT_TRUE(isEmptyFolder("new")) << "a return was converted";
    EXPECT_FALSE(dir.has("ran.txt")) << "a return program was started";
    for (const std::string& twin : c.twins) {
      if (c.kind == Kind::kFolders) {
        EXPECT_TRUE(isEmptyFolder(twin + "/new")) << twin;
      } else if (c.kind == Kind::kFiles) {
        EXPECT_EQ(readWholeFile(dir / twin), "  old\n  new\n  2SMITH\n") << twin;
      }
      std::filesystem::remove_all(dir / twin);
    }
    if (!c.control.empty()) {
      EXPECT_TRUE(dir.has("RF.CTL")) << "the control file was removed";
    }
    std::filesystem::remove(dir / "RF.CTL");
  }
}

}  // namespace
}  // namespace rollfwd
