#include "host/posix/posix_paths.h"

// Divisions, in order:
//   DOS paths      mapping, splitting and joining, the current directory
//   resolving      names in any letter case, listings kept true

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "testing/scratch_folder.h"
#include "tests/skip_support.h"

namespace rollfwd {
namespace {

// ---- DOS paths ----

TEST(MapDosPath, DriveCIsTheRootAndOtherDrivesNameNothing) {
  struct Case {
    const char* dos;
    bool maps;
    const char* host;
  } cases[] = {
      {"C:\\TAX\\1992", true, "/TAX/1992"},
      {"c:\\tax\\A.R92", true, "/tax/A.R92"},
      {"C:\\", true, "/"},
      {"C:", true, "/"},
      {"C:TAX", true, "/TAX"},
      {"/home/ann/tax92", true, "/home/ann/tax92"},
      {"../tax92\\*.R92", true, "../tax92/*.R92"},
      {".\\A.R93", true, "./A.R93"},
      {"\\TAX", true, "/TAX"},
      {"A:\\", false, ""},
      {"b:", false, ""},
      {"D:\\TAX\\A.R92", false, ""},
  };
  for (const Case& c : cases) {
    std::string host;
    EXPECT_EQ(mapDosPath(c.dos, host), c.maps) << c.dos;
    if (c.maps) {
      EXPECT_EQ(host, c.host) << c.dos;
    }
  }
}

TEST(HostPaths, SplitAtTheLastSlashAndJoinedWithOne) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"/tmp/out/A.R93", "/tmp/out", "A.R93"},
      {"A.R93", ".", "A.R93"},
      {"./A.R93", ".", "A.R93"},
      {"/A.R93", "/", "A.R93"},
      {"//A.R93", "/", "A.R93"},
      {"out//A.R93", "out", "A.R93"},
      {"out/sub/", "out", "sub"},
      {"/", "/", ""},
      {"//", "/", ""},
      {"", ".", ""},
  };
  // Strings that held longer text before, as the program's reused ones do.
  std::string directory(40, 'd'), name(40, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HostPathParts parts = hostPathParts(c.path);
    EXPECT_EQ(parts.directory, c.directory);
    EXPECT_EQ(parts.name, c.name);
    splitHostPath(c.path, directory, name);
    EXPECT_EQ(directory, c.directory);
    EXPECT_EQ(name, c.name);
  }
  std::string joined(40, 'j');
  joinHostPath(joined, "/tmp/out", "A.R93");
  EXPECT_EQ(joined, "/tmp/out/A.R93");
  joinHostPath(joined, "/", "A.R93");
  EXPECT_EQ(joined, "/A.R93");
  joinHostPath(joined, ".", "A.R93");
  EXPECT_EQ(joined, "./A.R93");
}

TEST(DosCurrentDirectory, NamesTheWorkingDirectoryOnDriveC) {
  char path[kCurrentDirectorySize];
  {
    WorkingDirectory root("/");
    dosCurrentDirectory(path);
    EXPECT_STREQ(path, "C:\\");
  }
  // A folder of its own right under /tmp, so that the name fits the 64
  // characters of a current directory wherever the build folder is.
  char folder[] = "/tmp/rfcwdXXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  std::filesystem::create_directories(std::string(folder) + "/Tax/1992");
  {
    WorkingDirectory in(std::string(folder) + "/Tax/1992");
    dosCurrentDirectory(path);
    std::string expected = "C:" + std::string(folder) + "\\Tax\\1992";
    for (char& c : expected) c = c == '/' ? '\\' : c;
    EXPECT_STREQ(path, expected.c_str());
  }
  std::filesystem::remove_all(folder);
}

TEST(DosCurrentDirectory, TooLongForTheResultIsTheRelativeDot) {
  ScratchDirectory scratch;
  std::string deep(70, 'd');
  scratch.makeDirectory(deep);
  WorkingDirectory in(scratch / deep);
  char path[kCurrentDirectorySize];
  dosCurrentDirectory(path);
  EXPECT_STREQ(path, ".");
}

// ---- resolving ----

// Every case runs twice: with the kernel reporting changes to the folders
// listed, and with the folders' times alone, as on a network file system.
class PathResolverTest : public ::testing::TestWithParam<bool> {
 protected:
  std::string existing(const std::string& path) {
    std::string resolved;
    return resolver.resolveExisting(path, resolved) ? resolved : "(none)";
  }
  std::string forCreate(const std::string& path) {
    std::string resolved;
    return resolver.resolveForCreate(path, resolved) ? resolved : "(none)";
  }
  ScratchDirectory scratch;
  PathResolver resolver{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Folders, PathResolverTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Watched" : "ByTime"); });

TEST_P(PathResolverTest, ExactNameFirstThenFirstCaseMatchInByteOrder) {
  scratch.makeDirectory("tax92");
  scratch.makeFile("tax92/ann.r92");
  scratch.makeFile("tax92/Bob.R92");
  scratch.makeFile("tax92/bob.r92");
  scratch.makeFile("tax92/BOB.R92");
  EXPECT_EQ(existing(scratch.path + "/TAX92/ANN.R92"), scratch / "tax92/ann.r92");
  EXPECT_EQ(existing(scratch.path + "/TAX92/bob.r92"), scratch / "tax92/bob.r92");  // exact wins
  EXPECT_EQ(existing(scratch.path + "/TAX92/bOB.r92"), scratch / "tax92/BOB.R92");  // 'B' < 'b'
  EXPECT_EQ(existing(scratch.path + "/TAX92/CAROL.R92"), "(none)");
  EXPECT_EQ(existing(scratch.path + "/TAX93/ANN.R92"), "(none)");
}

// A path the user typed: its own spelling, or the one twin; two twins and
// no exact spelling name nothing (where a derived name takes the first), in
// any component, and a folder held by its typed spelling is reached by the
// program's upper-cased spelling too.
TEST_P(PathResolverTest, TypedPathTakesNoTwinItCannotTellApart) {
  scratch.makeDirectory("tax92");
  scratch.makeFile("tax92/bob.r92");
  scratch.makeFile("tax92/Bob.R92");
  scratch.makeFile("tax92/BOB.R92");
  scratch.makeFile("tax92/Ann.R92");
  scratch.makeFile("tax92/ANN.R92");
  scratch.makeFile("tax92/CAROL.R92");
  scratch.makeDirectory("Out");
  scratch.makeDirectory("OUT");
  struct Case {
    std::string path;
    std::string existing;  // as typed
    std::string derived;
    bool ambiguous;
  };
  const Case cases[] = {
      {"/tax92/Bob.R92", "tax92/Bob.R92", "tax92/Bob.R92", false},
      {"/tax92/ann.r92", "(none)", "tax92/ANN.R92", true},
      {"/tax92/carol.r92", "tax92/CAROL.R92", "tax92/CAROL.R92", false},
      {"/out/x.r92", "(none)", "(none)", true},
      {"/TAX92/dave.r92", "(none)", "(none)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string resolved;
    const std::string path = scratch.path + c.path;
    bool found = resolver.resolveExisting(path, resolved, Spelling::kTyped);
    EXPECT_EQ(found ? resolved : "(none)", c.existing == "(none)" ? c.existing : scratch / c.existing);
    EXPECT_EQ(resolver.ambiguous(), c.ambiguous);
    EXPECT_EQ(existing(path), c.derived == "(none)" ? c.derived : scratch / c.derived);
  }
  std::string resolved;
  EXPECT_FALSE(resolver.resolveForCreate(scratch.path + "/tax92/ann.r92", resolved, Spelling::kTyped));
  EXPECT_TRUE(resolver.ambiguous());
  EXPECT_EQ(resolver.holdDirectory(scratch.path + "/out", Spelling::kTyped), ENOENT);
  EXPECT_TRUE(resolver.ambiguous());

  scratch.makeDirectory("tax93");
  scratch.makeDirectory("TAX93");
  ASSERT_EQ(resolver.holdDirectory(scratch.path + "/tax93", Spelling::kTyped, scratch.path + "/TAX93"), 0);
  EXPECT_EQ(forCreate(scratch.path + "/TAX93/BOB.R93"), scratch / "tax93/BOB.R93");
}

// Names in one letter case are found by their spelling, names mixing both
// by the listing; the program's own changes reach the listing unread.
TEST_P(PathResolverTest, NamesMixingBothCasesAndTheProgramsOwnChanges) {
  scratch.makeDirectory("mix");
  scratch.makeFile("mix/carol.r92");
  scratch.makeFile("mix/Carol.r92");
  EXPECT_EQ(existing(scratch.path + "/MIX/CAROL.R92"), scratch / "mix/Carol.r92");  // 'C' < 'c'
  EXPECT_EQ(existing(scratch.path + "/MIX/carol.R92"), scratch / "mix/Carol.r92");
  scratch.makeFile("mix/Dave.r92");
  resolver.noteAdded(scratch / "mix/Dave.r92");
  EXPECT_EQ(existing(scratch.path + "/MIX/DAVE.R92"), scratch / "mix/Dave.r92");
  ::unlink((scratch / "mix/Dave.r92").c_str());
  resolver.noteRemoved(scratch / "mix/Dave.r92");
  EXPECT_EQ(existing(scratch.path + "/MIX/DAVE.R92"), "(none)");
}

// A folder the program fills far past what its listing was sized for still
// knows every name it holds, and most that it lacks, without being read again.
TEST_P(PathResolverTest, FolderTheProgramFillsStaysFilteredAsItGrows) {
  scratch.makeDirectory("out");
  const std::string out = scratch.path + "/OUT/";
  EXPECT_EQ(forCreate(out + "FIRST.R93"), scratch / "out/FIRST.R93");
  const int kAdded = 3000;
  for (int i = 0; i < kAdded; ++i) {
    // Mixed case: found only through the listing.
    std::string name = "out/Mix" + std::to_string(i) + ".r93";
    scratch.makeFile(name);
    resolver.noteAdded(scratch / name);
  }
  std::string where;
  for (int i = 0; i < kAdded; ++i) {
    ASSERT_FALSE(resolver.knownAbsent(out + "MIX" + std::to_string(i) + ".R93", where)) << i;
  }
  EXPECT_EQ(existing(out + "MIX2999.R93"), scratch / "out/Mix2999.r93");
  // Every absent name the filter lets through costs looks at the disk; the
  // parts that filled as the folder grew must not add up to many.
  const int kTried = 10000;
  int letThrough = 0;
  for (int i = kAdded; i < kAdded + kTried; ++i) {
    letThrough += !resolver.knownAbsent(out + "MIX" + std::to_string(i) + ".R93", where);
  }
  EXPECT_LE(letThrough, 2);
}

// Reports the kernel had no room for are lost, its own included: every
// watched listing is then read again.
TEST(PathResolverReports, SeesChangesWhoseReportsWereLost) {
  ScratchDirectory scratch;
  PathResolver resolver;
  scratch.makeDirectory("out");
  std::string where;
  std::string resolved;
  ASSERT_TRUE(resolver.resolveForCreate(scratch.path + "/OUT/A.R93", resolved));
  ASSERT_TRUE(resolver.knownAbsent(scratch.path + "/OUT/A.R93", where));
  if (!resolver.watches(scratch / "out")) ROLLFWD_SKIP_UNLESS_CI("the scratch folder's file system reports no changes");
  long queued = 0;
  if (FILE* limit = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(limit, "%ld", &queued) != 1) queued = 0;
    std::fclose(limit);
  }
  if (queued <= 0 || queued > 100000) ROLLFWD_SKIP_UNLESS_CI("no small limit on queued reports to fill");
  // The program's own changes fill the queue, made and removed at once so
  // that the folder stays small; the report of another's change is lost.
  const std::string churn = scratch / "out/.churn.tmp";
  resolver.noteHidden(churn);
  for (long i = 0; i < queued / 2 + 1; ++i) {
    int fd = ::open(churn.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::unlink(churn.c_str());
  }
  scratch.makeFile("out/a.r93");
  ASSERT_TRUE(resolver.resolveExisting(scratch.path + "/OUT/A.R93", resolved));
  EXPECT_EQ(resolved, scratch / "out/a.r93");
}

// A folder replaced by one spelled otherwise is found anew, and every later
// question about its files goes to the new one.
TEST_P(PathResolverTest, FolderFoundAgainWhenItsSpellingChanged) {
  scratch.makeDirectory("out");
  std::string where;
  EXPECT_EQ(forCreate(scratch.path + "/OUT/A.R93"), scratch / "out/A.R93");
  ASSERT_TRUE(resolver.knownAbsent(scratch.path + "/OUT/A.R93", where));
  EXPECT_EQ(where, scratch / "out/A.R93");
  ASSERT_EQ(::rename((scratch / "out").c_str(), (scratch / "gone").c_str()), 0);
  scratch.makeDirectory("Out");
  EXPECT_FALSE(resolver.knownAbsent(scratch.path + "/OUT/A.R93", where));
  EXPECT_EQ(forCreate(scratch.path + "/OUT/A.R93"), scratch / "Out/A.R93");
  ASSERT_TRUE(resolver.knownAbsent(scratch.path + "/OUT/B.R93", where));
  EXPECT_EQ(where, scratch / "Out/B.R93");
  std::string guess;
  ASSERT_TRUE(resolver.knownDirectory(scratch.path + "/OUT/C.R92", guess));
  EXPECT_EQ(guess, scratch / "Out/C.R92");
}

TEST_P(PathResolverTest, FollowsSymbolicLinks) {
  scratch.makeDirectory("real/returns");
  scratch.makeFile("real/returns/ann.r92");
  ASSERT_EQ(::symlink((scratch / "real").c_str(), (scratch / "link").c_str()), 0);
  EXPECT_EQ(existing(scratch.path + "/LINK/RETURNS/ANN.R92"), scratch / "link/returns/ann.r92");
}

TEST_P(PathResolverTest, CreatedFileKeepsItsSpellingInTheDirectoryFound) {
  scratch.makeDirectory("Out");
  scratch.makeFile("Out/old.r93");
  EXPECT_EQ(forCreate(scratch.path + "/OUT/New.R93"), scratch / "Out/New.R93");
  EXPECT_EQ(forCreate(scratch.path + "/OUT/OLD.R93"), scratch / "Out/old.r93");
  EXPECT_EQ(forCreate(scratch.path + "/MISSING/New.R93"), "(none)");
}

TEST_P(PathResolverTest, SeesChangesMadeBehindItsBack) {
  scratch.makeDirectory("out");
  EXPECT_EQ(existing(scratch.path + "/OUT/A.R93"), "(none)");
  scratch.makeFile("out/a.r93");
  // The directory changed since it was listed, so it is listed again.
  EXPECT_EQ(existing(scratch.path + "/OUT/A.R93"), scratch / "out/a.r93");
  ::unlink((scratch / "out/a.r93").c_str());
  EXPECT_EQ(existing(scratch.path + "/OUT/A.R93"), "(none)");

  // Right after a change of the program's own, hidden or listed.
  std::string where;
  scratch.makeFile("out/.hidden.tmp");
  resolver.noteHidden(scratch / "out/.hidden.tmp");
  ASSERT_EQ(::rename((scratch / "out/.hidden.tmp").c_str(), (scratch / "out/C.R93").c_str()), 0);
  resolver.noteAdded(scratch / "out/C.R93");
  EXPECT_FALSE(resolver.knownAbsent(scratch.path + "/OUT/C.R93", where));
  // The folder moved away and another put in its place.
  ASSERT_EQ(::rename((scratch / "out").c_str(), (scratch / "gone").c_str()), 0);
  scratch.makeDirectory("out");
  scratch.makeFile("out/e.r93");
  EXPECT_EQ(existing(scratch.path + "/OUT/E.R93"), scratch / "out/e.r93");
  EXPECT_EQ(existing(scratch.path + "/OUT/C.R93"), "(none)");

  // Another's change right after the program's own: the directory's time
  // may not have moved on since it was taken, but the kernel reports it.
  if (!GetParam()) return;
  if (!resolver.watches(scratch / "out")) ROLLFWD_SKIP_UNLESS_CI("the scratch folder's file system reports no changes");
  resolver.noteAdded(scratch / "out/e.r93");
  scratch.makeFile("out/f.r93");
  EXPECT_FALSE(resolver.knownAbsent(scratch.path + "/OUT/F.R93", where));
  EXPECT_EQ(existing(scratch.path + "/OUT/F.R93"), scratch / "out/f.r93");
}

}  // namespace
}  // namespace rollfwd
