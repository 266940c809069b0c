#include "host/posix/posix_search.h"

#include "host/posix/posix_file_system_test.h"

namespace rollfwd {
namespace {

TEST_F(PosixFileSystemTest, SearchSeesOnlyRegular83FilesInUpperCaseOrder) {
  scratch.makeDirectory("in");
  for (const char* name : {"b.r92", "A.R92", "c.R92", "Ab.r92", "longname1.r92", ".hid.r92", "x.txt", "a\\b.r92"}) {
    scratch.makeFile(std::string("in/") + name);
  }
  scratch.makeDirectory("in/sub.r92");
  ASSERT_EQ(::symlink((scratch / "in/b.r92").c_str(), (scratch / "in/link.r92").c_str()), 0);
  ASSERT_EQ(::symlink((scratch / "in/sub.r92").c_str(), (scratch / "in/dirlink.r92").c_str()), 0);

  EXPECT_EQ(search(dos("in") + "\\*.R92"), (std::vector<std::string>{"A.R92", "Ab.r92", "b.r92", "c.R92", "link.r92"}));
  EXPECT_EQ(search(dos("in") + "\\?.R92"), (std::vector<std::string>{"A.R92", "b.r92", "c.R92"}));
  EXPECT_EQ(search(dos("in") + "\\AB.R92"), (std::vector<std::string>{"Ab.r92"}));
  EXPECT_TRUE(search(dos("in") + "\\*.R93").empty());
  EXPECT_TRUE(search(dos("out") + "\\*.R92").empty());

  WorkingDirectory in(scratch / "in");
  EXPECT_EQ(search(".\\C*.*"), (std::vector<std::string>{"c.R92"}));
}

// Full-length names that differ late, or only in the case of their
// extension, are ordered by the whole name as the shorter ones are.
TEST_F(PosixFileSystemTest, SearchOrdersFullLengthNamesByTheirLastLetters) {
  scratch.makeDirectory("in");
  for (const char* name : {"longbase.R92", "LONGBASE.r92", "LONGBASE.R92", "LONGBASA.R92", "LONGBAS.R92"}) {
    scratch.makeFile(std::string("in/") + name);
  }
  EXPECT_EQ(search(dos("in") + "\\*.R92"), (std::vector<std::string>{"LONGBAS.R92", "LONGBASA.R92", "LONGBASE.R92",
                                                                      "LONGBASE.r92", "longbase.R92"}));
}

// A folder with more matches than one batch holds is read in batches: every
// match comes once, in order, also across the batch ends, and names equal
// but for case keep their byte order there too.
TEST_F(PosixFileSystemTest, SearchOverThousandsOfFilesKeepsItsOrderAcrossBatches) {
  scratch.makeDirectory("many");
  std::vector<std::string> expected;
  for (int i = 0; i < 2600; ++i) {
    // Around the batch ends, the same name in both cases: upper case first.
    bool twins = i % 1024 > 1020;
    for (const char* form : {"R%05d.R92", "r%05d.r92"}) {
      if (!twins && (form[0] == 'r') != (i % 3 == 0)) continue;
      char name[16];
      std::snprintf(name, sizeof name, form, i);
      scratch.makeFile(std::string("many/") + name);
      expected.push_back(name);
    }
    if (i % 500 == 0) scratch.makeFile("many/x" + std::to_string(i) + ".txt");
  }
  EXPECT_EQ(search(dos("many") + "\\*.R92"), expected);
}

}  // namespace
}  // namespace rollfwd
