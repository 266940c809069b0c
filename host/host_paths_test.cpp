#include "host/host_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/posix_test_support.h"

namespace rollfwd {
namespace {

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

class PathResolverTest : public ::testing::Test {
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
  PathResolver resolver;
};

TEST_F(PathResolverTest, ExactNameFirstThenFirstCaseMatchInByteOrder) {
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

// Names in one letter case are found by their spelling, names mixing both
// by the listing; the program's own changes reach the listing unread.
TEST_F(PathResolverTest, NamesMixingBothCasesAndTheProgramsOwnChanges) {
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
TEST_F(PathResolverTest, FolderTheProgramFillsStaysFilteredAsItGrows) {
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

TEST_F(PathResolverTest, FollowsSymbolicLinks) {
  scratch.makeDirectory("real/returns");
  scratch.makeFile("real/returns/ann.r92");
  ASSERT_EQ(::symlink((scratch / "real").c_str(), (scratch / "link").c_str()), 0);
  EXPECT_EQ(existing(scratch.path + "/LINK/RETURNS/ANN.R92"), scratch / "link/returns/ann.r92");
}

TEST_F(PathResolverTest, CreatedFileKeepsItsSpellingInTheDirectoryFound) {
  scratch.makeDirectory("Out");
  scratch.makeFile("Out/old.r93");
  EXPECT_EQ(forCreate(scratch.path + "/OUT/New.R93"), scratch / "Out/New.R93");
  EXPECT_EQ(forCreate(scratch.path + "/OUT/OLD.R93"), scratch / "Out/old.r93");
  EXPECT_EQ(forCreate(scratch.path + "/MISSING/New.R93"), "(none)");
}

TEST_F(PathResolverTest, SeesChangesMadeBehindItsBack) {
  scratch.makeDirectory("out");
  EXPECT_EQ(existing(scratch.path + "/OUT/A.R93"), "(none)");
  scratch.makeFile("out/a.r93");
  // The directory changed since it was listed, so it is listed again.
  EXPECT_EQ(existing(scratch.path + "/OUT/A.R93"), scratch / "out/a.r93");
  ::unlink((scratch / "out/a.r93").c_str());
  EXPECT_EQ(existing(scratch.path + "/OUT/A.R93"), "(none)");
}

}  // namespace
}  // namespace rollfwd
