#include "tools/retfile_cli.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/return_text.h"

namespace rollfwd {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome retfile(std::vector<std::string> args) {
  args.insert(args.begin(), "retfile");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  int status = runRetfile(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

class RetfileTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char pattern[] = "/tmp/retfile_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    for (const char* name : {"a.txt", "a.r92", "b.txt", "bad.txt"}) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
  }
  void write(const std::string& name, const std::string& text) {
    FILE* f = fopen((dir + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
  }
  std::string read(const std::string& name) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(readWholeFile(dir + "/" + name, bytes, error)) << error;
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST_F(RetfileTest, BuildThenDumpGivesBackTheText) {
  Outcome built = retfile({"build", fixturePath("example_return.txt"), dir + "/a.r92"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out, "");
  Outcome dumped = retfile({"dump", dir + "/a.r92"});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_EQ(dumped.out.rfind("header stamp=\"TAXPREP2\"", 0), 0u);
  write("b.txt", dumped.out);
  ASSERT_EQ(retfile({"build", dir + "/b.txt", dir + "/a.r92"}).status, 0);
  std::vector<uint8_t> expected;
  std::string error;
  ASSERT_TRUE(loadFixture("example_return.txt", expected, error)) << error;
  EXPECT_EQ(read("a.r92"), std::string(expected.begin(), expected.end()));

  Outcome json = retfile({"dump", "--json", dir + "/a.r92"});
  ASSERT_EQ(json.status, 0);
  EXPECT_EQ(json.out.rfind("{\"offset\":0,\"size\":41,\"record\":\"header\"", 0), 0u);
}

TEST_F(RetfileTest, StatusAndMessages) {
  write("bad.txt", "header\nform code=1 copy=999\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;  // start of standard error
  };
  const std::vector<Case> cases = {
      {{}, 2, "retfile: no command given\nusage:"},
      {{"convert"}, 2, "retfile: unknown command convert"},
      {{"dump"}, 2, "retfile: dump takes one FILE"},
      {{"dump", "--yaml", "x"}, 2, "retfile: unknown option --yaml"},
      {{"build", "x"}, 2, "retfile: build takes TEXT and OUT"},
      {{"dump", dir + "/missing.r92"}, 1, "retfile: cannot open "},
      {{"dump", dir}, 1, "retfile: cannot read "},
      {{"build", dir + "/bad.txt", dir + "/a.r92"}, 1, "retfile: "},
      {{"build", dir + "/missing.txt", dir + "/a.r92"}, 1, "retfile: cannot open "},
      {{"build", fixturePath("example_return.txt"), dir + "/no/such/dir.r92"}, 1, "retfile: cannot write "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    Outcome r = retfile(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  Outcome bad = retfile({"build", dir + "/bad.txt", dir + "/a.r92"});
  EXPECT_NE(bad.err.find("bad.txt: line 2: copy must be 0 to 255, not 999"), std::string::npos) << bad.err;
  EXPECT_NE(access((dir + "/a.r92").c_str(), F_OK), 0) << "a failed build writes no file";

  Outcome help = retfile({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: retfile dump", 0), 0u);
}

}  // namespace
}  // namespace rollfwd
