// A shared folder (sticky, writable by everyone) where another user plants
// links and files for a run as root: each thing the run opens by name, the
// control file, the labels output, the report, the return program and the
// folders on their way, is reached through a link there only when root or
// the folder's owner owns the link, and an existing file there that neither
// owns is not obeyed, written or run, whatever the host's own settings.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_support.h"
#include "tests/skip_support.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kPlanter = 54331;     // plants links and files in the office
constexpr uid_t kOfficeOwner = 54332;  // owns the office in some cases

const char kKept[] = "SOMEONE'S OWN FILE\n";

// One thing a run opens by name, planted at office/<name>: what the run is,
// and how it shows that it used what it found there.
struct Opened {
  const char* what;
  const char* name;
  enum Kind { kFile, kFolder, kProgram, kReturn } kind;
  std::vector<std::string> args;  // "@" stands for office/<name>
  int usedStatus;
  int refusedStatus;
  const char* refusal;  // on standard error
};

const std::vector<Opened>& openedThings() {
  static const std::vector<Opened> things = {
      {"old return", "SMITH.R92", Opened::kReturn, {"-2", "-Aoffice", "-Cnew"}, 0, 7,
       "Cannot open 1992 tax return:\n"},
      {"control file", "conv.ctl", Opened::kFile, {"-X@", "-Ytaxprog"}, 42, 255, "Syntax: ROLLFWD"},
      {"labels output", "labels.txt", Opened::kFile, {"-XLAB.CTL", "-Ytaxprog"}, 42, 3,
       "Cannot open LABELS file\nPermission denied\n"},
      {"report", "report.txt", Opened::kFile, {"-2", "-Aold", "-Cnew", "--report=@"}, 0, 3,
       "Cannot open report file:\n"},
      {"return program", "maintax", Opened::kProgram, {"-XRF.CTL", "-Y@"}, 42, 255,
       "Cannot start return program:\n"},
      {"new folder", "new", Opened::kFolder, {"-2", "-Aold", "-C@"}, 0, 3,
       "Cannot read 1993 tax return folder:\n"},
      {"folder on the return program's way", "bin", Opened::kFolder, {"-XRF.CTL", "-Y@/maintax"}, 42, 255,
       "Cannot start return program:\n"},
  };
  return things;
}

class SharedFolderRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    if (::geteuid() != 0) ROLLFWD_SKIP_UNLESS_CI("links and files of other users need root");
    std::string text = readWholeFile(sourceDirectory() + "/samples/SMITH.txt");
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(buildReturnFromText(text, bytes, error)) << error;
    smith.assign(bytes.begin(), bytes.end());
    dir.write("old/SMITH.R92", smith);
    text = readWholeFile(sourceDirectory() + "/tests/data/labels_form1.txt");
    ASSERT_TRUE(buildReturnFromText(text, bytes, error)) << error;
    dir.write("lab/GOOD.R93", std::string(bytes.begin(), bytes.end()));
    program("taxprog", kRoot);
  }

  // A script that writes its mark to ran.txt and ends with status 42.
  void program(const std::string& name, uid_t owner) {
    dir.write(name, "#!/bin/sh\necho " + name + " > ran.txt\nexit 42\n");
    own(name, owner, 0755);
  }

  void own(const std::string& name, uid_t owner, mode_t mode) {
    ASSERT_EQ(::chown((dir / name).c_str(), owner, owner), 0) << name << ": " << std::strerror(errno);
    ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0) << name << ": " << std::strerror(errno);
  }

  // A fresh office, shared, owned by `owner`, an empty new folder and the
  // control files of a conversion and of a labels run.
  void freshOffice(uid_t owner) {
    dir.write("RF.CTL", "  old\n  new\n  2SMITH\n");
    dir.write("LAB.CTL", "  lab\n L0106350099000001\n  office/labels.txt\n  2GOOD\n");
    for (const char* name : {"office", "private", "new", "ran.txt"}) std::filesystem::remove_all(dir / name);
    std::filesystem::create_directories(dir / "office");
    std::filesystem::create_directories(dir / "private");
    std::filesystem::create_directories(dir / "new");
    own("office", owner, 01777);
  }

  // What `thing` finds, planted at `at` and owned by `owner`.
  void plantThing(const Opened& thing, const std::string& at, uid_t owner) {
    switch (thing.kind) {
      case Opened::kFile:
        dir.write(at, std::string(thing.name) == "conv.ctl" ? "  old\n  new\n  2SMITH\n" : kKept);
        own(at, owner, 0644);
        break;
      case Opened::kProgram: program(at, owner); break;
      case Opened::kReturn:
        dir.write(at, smith);
        own(at, owner, 0644);
        break;
      case Opened::kFolder:
        std::filesystem::create_directories(dir / at);
        own(at, owner, 0755);
        if (std::string(thing.name) == "bin") program(at + "/maintax", kRoot);
        break;
    }
  }

  void plantLink(const std::string& target, const std::string& at, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), (dir / at).c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(::lchown((dir / at).c_str(), owner, owner), 0) << std::strerror(errno);
  }

  ProgramRun run(const Opened& thing) {
    std::vector<std::string> args;
    for (std::string arg : thing.args) {
      size_t at = arg.find('@');
      if (at != std::string::npos) arg.replace(at, 1, std::string("office/") + thing.name);
      args.push_back(arg);
    }
    return runProgram(buildDirectory() + "/rollfwd", args, dir.path, "x");
  }

  // Whether the run used what it found (`found`, the planted thing or the
  // link's target) or refused it, and left it as it was.
  void expectOutcome(const Opened& thing, const ProgramRun& ran, const std::string& found, bool used) {
    if (used) {
      EXPECT_EQ(ran.status, thing.usedStatus) << ran.errors;
      EXPECT_EQ(ran.errors.find("Cannot"), std::string::npos) << ran.errors;
      if (thing.kind == Opened::kFile && std::string(thing.name) != "conv.ctl") {
        EXPECT_NE(readWholeFile(dir / found), kKept) << "nothing was written to it";
      }
      return;
    }
    EXPECT_EQ(ran.status, thing.refusedStatus) << ran.errors;
    EXPECT_NE(ran.errors.find(thing.refusal), std::string::npos) << ran.errors;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "new")) << "a return was converted";
    EXPECT_FALSE(dir.has("ran.txt")) << "a program was run";
    if (thing.kind == Opened::kFile && std::string(thing.name) != "conv.ctl") {
      EXPECT_EQ(readWholeFile(dir / found), kKept) << "it was written";
    }
    if (thing.kind == Opened::kFile && std::string(thing.name) == "conv.ctl") {
      EXPECT_TRUE(dir.has(found)) << "the control file was removed";
    }
  }

  std::string smith;  // an old return's bytes
  TestDirectory dir;
};

// Who owns the office and a link planted in it, and whether a run as root
// follows the link to what it points to (the link owner's own, in a folder
// of hers that is not shared).
struct LinkOwners {
  const char* who;
  uid_t officeOwner;
  uid_t linkOwner;
  bool followed;
};

TEST_F(SharedFolderRuleTest, LinkIsFollowedOnlyWhenTheUserOrTheFolderOwnerOwnsIt) {
  const LinkOwners owners[] = {
      {"another user's link to her own file", kRoot, kPlanter, false},
      {"the user's own link", kRoot, kRoot, true},
      {"the folder owner's link", kOfficeOwner, kOfficeOwner, true},
  };
  for (const LinkOwners& o : owners) {
    for (const Opened& thing : openedThings()) {
      SCOPED_TRACE(std::string(o.who) + ", " + thing.what);
      freshOffice(o.officeOwner);
      const std::string target = std::string("private/") + thing.name;
      ASSERT_NO_FATAL_FAILURE(plantThing(thing, target, o.linkOwner));
      ASSERT_NO_FATAL_FAILURE(plantLink(std::string("../") + target, std::string("office/") + thing.name,
                                        o.linkOwner));
      ProgramRun ran = run(thing);
      expectOutcome(thing, ran, target, o.followed);
      if (thing.kind == Opened::kFolder && std::string(thing.name) == "new" && o.followed) {
        EXPECT_TRUE(dir.has(target + "/SMITH.R93"));
      }
      if (thing.kind == Opened::kReturn && o.followed) {
        EXPECT_TRUE(dir.has("new/SMITH.R93"));
      }
    }
  }
}

// Who owns a file standing in the office, and whether a run as root may
// obey, write or run it.
struct FileOwners {
  const char* who;
  uid_t officeOwner;
  uid_t fileOwner;
  bool used;
};

TEST_F(SharedFolderRuleTest, FileOfNeitherTheUserNorTheFolderOwnerIsNotObeyedWrittenOrRun) {
  const FileOwners owners[] = {
      {"another user's file", kRoot, kPlanter, false},
      {"the folder owner's file", kOfficeOwner, kOfficeOwner, true},
  };
  for (const FileOwners& o : owners) {
    for (const Opened& thing : openedThings()) {
      // A folder there is no file, and an old return of hers is only read.
      if (thing.kind == Opened::kFolder || thing.kind == Opened::kReturn) continue;
      SCOPED_TRACE(std::string(o.who) + ", " + thing.what);
      freshOffice(o.officeOwner);
      const std::string at = std::string("office/") + thing.name;
      ASSERT_NO_FATAL_FAILURE(plantThing(thing, at, o.fileOwner));
      ProgramRun ran = run(thing);
      expectOutcome(thing, ran, at, o.used);
    }
  }
}

// The labels output named labels.txt, and only another user's LABELS.TXT
// there: the one letter-case twin would stand in for the name, but it is
// hers in a shared folder, and receives no name and address.
TEST_F(SharedFolderRuleTest, PlantedLetterCaseTwinOfTheLabelsOutputReceivesNothing) {
  freshOffice(kRoot);
  dir.write("office/LABELS.TXT", kKept);
  own("office/LABELS.TXT", kPlanter, 0666);
  ProgramRun ran = runProgram(buildDirectory() + "/rollfwd", {"-XLAB.CTL", "-Ytaxprog"}, dir.path);
  EXPECT_EQ(ran.status, 3) << ran.errors;
  EXPECT_NE(ran.errors.find("Cannot open LABELS file\nPermission denied\n"), std::string::npos) << ran.errors;
  EXPECT_EQ(readWholeFile(dir / "office/LABELS.TXT"), kKept);
  EXPECT_FALSE(dir.has("office/labels.txt"));
}

}  // namespace
}  // namespace rollfwd
