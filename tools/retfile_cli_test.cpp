/*
 * Drives the retfile command inside the test process and compares its exit status and both output
 * streams with what is expected. Tests write their files into a temporary folder made anew for
 * each, run the command through one helper that captures an Outcome, and hold the result against
 * fixture bytes or against what the library functions give for the same bytes. Cleanup goes by a
 * fixed list of names, so a test that writes other names has to delete them itself. A folder
 * listing that fails is tested by calling carrySummary directly with a search that breaks at a
 * chosen call.
 */
#include "tools/retfile_cli.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/posix/posix_file_system.h"
#include "testing/fixtures.h"
#include "tools/carry_report.h"
#include "tools/return_check.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The program name goes in before the pointers are taken, since inserting moves the strings that
// argv points into. argv has no closing null pointer, so only argc bounds it. Empty args give argc
// 1, the case of no command.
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
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/retfile_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  // rmdir removes only an empty folder, so a name left in dir has to be listed here or be unlinked
  // by its test. Names the test never wrote just make unlink fail, which is ignored.
  void TearDown() override {
    for (const char* name : {"a.txt", "a.r92", "b.txt", "bad.txt", "good.r92", "empty.r92", "cut.r92", "forms.r92",
                             "noheader.r92", "a.json", "locked.r92", "fifo.r92"}) {
      unlink((dir + "/" + name).c_str());
    }
    rmdir((dir + "/folder.r92").c_str());
    rmdir(dir.c_str());
  }
  void writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    write(name, std::string(bytes.begin(), bytes.end()));
  }
  // Creates or truncates the file. A failed ASSERT returns from this helper only, and the test
  // goes on with the failure recorded.
  void write(const std::string& name, const std::string& text) {
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  // Takes a full path, where read takes a name inside dir.
  std::vector<uint8_t> readBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(readWholeFile(path, bytes, error)) << error;
    return bytes;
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
  // The dump is built over the first a.r92, so the comparison below is of bytes that went to text
  // and back.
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
    std::string err;  // start of standard error
  };
  // A folder can be opened for reading but fails at the read, hence "cannot read" and not "cannot
  // open". /dev/full opens for writing and then refuses the bytes, so that row covers an error
  // after a good open.
  const std::vector<Case> cases = {
      {{}, 2, "retfile: no command given\nusage:"},
      {{"convert"}, 2, "retfile: unknown command convert"},
      {{"dump"}, 2, "retfile: dump takes one FILE"},
      {{"dump", "--yaml", "x"}, 2, "retfile: unknown option --yaml"},
      {{"build", "x"}, 2, "retfile: build takes TEXT and OUT"},
      {{"build", dir + "/bad.txt", dir + "/a.r92"}, 1, "retfile: "},
      {{"build", dir + "/missing.txt", dir + "/a.r92"}, 1,
       "retfile: cannot open " + dir + "/missing.txt: No such file or directory\n"},
      {{"build", dir, dir + "/a.r92"}, 1, "retfile: cannot read " + dir + ": Is a directory\n"},
      {{"build", fixturePath("example_return.txt"), dir + "/no/such/dir.r92"}, 1,
       "retfile: cannot create " + dir + "/no/such/dir.r92: No such file or directory\n"},
      {{"build", fixturePath("example_return.txt"), "/dev/full"}, 1,
       "retfile: cannot write /dev/full: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    Outcome r = retfile(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  Outcome bad = retfile({"build", dir + "/bad.txt", dir + "/a.r92"});
  EXPECT_NE(bad.err.find("bad.txt: line 2: copy must be 0 to 255, not 999"), std::string::npos) << bad.err;
  // Holds only because every build in the cases that names a.r92 as its output fails too.
  EXPECT_NE(access((dir + "/a.r92").c_str(), F_OK), 0) << "a failed build writes no file";

  // Help that was asked for goes to standard output with status 0; a missing command, above, puts
  // the usage on standard error with status 2.
  Outcome help = retfile({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: retfile dump", 0), 0u);
}

// Uses EXPECT because an ASSERT cannot return from a function that gives a value.
std::vector<uint8_t> built(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(buildReturnFromText(text, bytes, error)) << error;
  return bytes;
}

// check says what the converter does with each file, and where a damaged
// one breaks; dump prints a damaged file as far as it goes and says so.
TEST_F(RetfileTest, CheckAndDumpTellDamagedFiles) {
  std::vector<uint8_t> good;
  std::string error;
  ASSERT_TRUE(loadFixture("example_return.txt", good, error)) << error;
  writeBytes("good.r92", good);
  writeBytes("empty.r92", {});
  // Record 4 begins at offset 94, so 100 bytes leave 6 of its 13.
  writeBytes("cut.r92", std::vector<uint8_t>(good.begin(), good.begin() + 100));
  std::string forms = "header\n";
  // One form past the limit of 100. The header and each form take 41 bytes, so form 101 is record
  // 102 at 41 + 100 * 41 = 4141. The copies run from 1 to 101, all different and within 255.
  for (int i = 0; i < 101; ++i) forms += "form code=1 copy=" + std::to_string(i % 200 + 1) + "\n";
  writeBytes("forms.r92", built(forms + "end\n"));
  writeBytes("noheader.r92", built("data line=0 text=\"JOHN\"\n" + std::string(38, ' ')));
  struct Case {
    const char* name;
    const char* verdict;
  };
  const Case cases[] = {
      {"good.r92", "converts"},
      {"empty.r92", "damaged: the file is empty"},
      {"cut.r92", "damaged: record 4 at offset 94: record of 13 bytes cut short at 6"},
      {"forms.r92", "damaged: record 102 at offset 4141: form 101, more than a return holds (100)"},
      {"noheader.r92", "damaged: record 1 at offset 0: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name;
    Outcome checked = retfile({"check", path});
    bool converts = std::string(c.verdict) == "converts";
    EXPECT_EQ(checked.status, converts ? 0 : 1);
    EXPECT_EQ(checked.out.rfind(path + ": " + c.verdict, 0), 0u) << checked.out;
    EXPECT_EQ(checked.err, "");

    Outcome dumped = retfile({"dump", path});
    EXPECT_EQ(dumped.status, converts ? 0 : 1);
    // Holds for damaged files as well: the damage adds a message and status 1 but takes nothing
    // from the output.
    EXPECT_EQ(dumped.out, dumpReturnAsText(std::vector<uint8_t>(readBytes(path))));
    if (!converts) {
      // check writes "PATH: damaged: REASON" and dump "PATH is damaged: REASON", so the prefix is
      // cut off to compare the reason alone.
      std::string reason = std::string(c.verdict).substr(std::strlen("damaged: "));
      EXPECT_EQ(dumped.err.rfind("retfile: " + path + " is damaged: " + reason, 0), 0u) << dumped.err;
    }
  }
  // The missing file stands in the middle to show that a failure does not stop the files after it,
  // and that the status is 1 even though the first file converts.
  Outcome all = retfile({"check", dir + "/good.r92", dir + "/missing.r92", dir + "/cut.r92"});
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.out, dir + "/good.r92: converts\n" +                                              //
                         dir + "/missing.r92: cannot be opened: No such file or directory\n" +         //
                         dir + "/cut.r92: damaged: record 4 at offset 94: record of 13 bytes cut short at 6\n");
  EXPECT_EQ(retfile({"check"}).status, 2);
}

// A new-year file is not converted again: check says what it holds, in the
// new year's words, or where it is damaged, whatever the letter case of its
// name.
TEST_F(RetfileTest, CheckSaysWhatANewYearReturnHolds) {
  // The JOHN record takes 12 bytes, 7 and the text with its NUL, so the second form is record 4 at
  // 41 + 41 + 12 = 94. The cut at 100 below leaves 6 of its 41 bytes.
  std::vector<uint8_t> fresh = built(
      "header stamp=\"ROLLFWD1\"\nform code=1\ndata line=0 text=\"JOHN\"\n"
      "form code=10 parentCode=1 parentCopy=1 parentLine=30\ndata line=7 amount=5\ndata line=8 amount=6\n"
      "end\ntrailer new\n");
  writeBytes("a.r93", fresh);
  writeBytes("B.R93", fresh);
  writeBytes("cut.r93", std::vector<uint8_t>(fresh.begin(), fresh.begin() + 100));
  const std::string a = dir + "/a.r93", b = dir + "/B.R93", cut = dir + "/cut.r93";
  Outcome checked = retfile({"check", a, b});
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.out, a + ": a 1993 return: 2 forms, 3 data records\n" + b +
                             ": a 1993 return: 2 forms, 3 data records\n");
  Outcome damaged = retfile({"check", cut});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.out, cut + ": damaged: record 4 at offset 94: record of 41 bytes cut short at 6\n");
  // TearDown does not list these names, and its rmdir would fail with them present. The checks
  // above are EXPECTs, so this runs after a failed one too.
  for (const char* name : {"a.r93", "B.R93", "cut.r93"}) unlink((dir + "/" + name).c_str());
}

// check opens each file as the run opens an old return: a return marked
// read-only (for root too) and a folder are refused there, with the
// reason the run gives, whatever their bytes.
TEST_F(RetfileTest, CheckRefusesWhatTheRunCannotOpen) {
  std::vector<uint8_t> good;
  std::string error;
  ASSERT_TRUE(loadFixture("example_return.txt", good, error)) << error;
  writeBytes("good.r92", good);
  writeBytes("locked.r92", good);
  // Unlinking needs write permission on the folder, not on the file, so TearDown can still remove
  // this one.
  ASSERT_EQ(chmod((dir + "/locked.r92").c_str(), 0444), 0);
  ASSERT_EQ(mkdir((dir + "/folder.r92").c_str(), 0755), 0);
  Outcome checked = retfile({"check", dir + "/good.r92", dir + "/locked.r92", dir + "/folder.r92"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out, dir + "/good.r92: converts\n" +                                  //
                             dir + "/locked.r92: cannot be opened: Permission denied\n" +  //
                             dir + "/folder.r92: cannot be opened: not an ordinary file\n");
  // check gives refusals as its findings on standard output; dump and carry put theirs on standard
  // error.
  EXPECT_EQ(checked.err, "");
}

// dump and carry read through the host as check does: a FIFO is refused at
// once, not waited on, and every refusal gives the host's reason. carry
// opens the file as the run opens an old return, so one marked read-only
// is refused; dump shows the bytes of any ordinary file.
TEST_F(RetfileTest, DumpAndCarryReadThroughTheHost) {
  std::vector<uint8_t> good;
  std::string error;
  ASSERT_TRUE(loadFixture("example_return.txt", good, error)) << error;
  writeBytes("good.r92", good);
  writeBytes("locked.r92", good);
  ASSERT_EQ(chmod((dir + "/locked.r92").c_str(), 0444), 0);
  ASSERT_EQ(mkdir((dir + "/folder.r92").c_str(), 0755), 0);
  // Opening a FIFO for reading normally blocks until a writer opens it, and nothing here does.
  ASSERT_EQ(mkfifo((dir + "/fifo.r92").c_str(), 0644), 0);
  std::string carried;
  for (const std::string& line : reportCarry(good, '2', false).lines) carried += line + "\n";
  struct Case {
    const char* name;
    const char* dumpRefusal;   // after "retfile: cannot open PATH: ", or null when dumped
    const char* carryRefusal;  // the same for carry
  };
  const Case cases[] = {
      {"good.r92", nullptr, nullptr},
      {"locked.r92", nullptr, "Permission denied"},
      {"missing.r92", "No such file or directory", "No such file or directory"},
      {"folder.r92", "not an ordinary file", "not an ordinary file"},
      {"fifo.r92", "not an ordinary file", "not an ordinary file"},
  };
  // A read that waits on the FIFO ends the test binary instead of holding it.
  alarm(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    for (const char* command : {"dump", "carry"}) {
      SCOPED_TRACE(command);
      const char* refusal = std::string(command) == "dump" ? c.dumpRefusal : c.carryRefusal;
      Outcome r = retfile({command, path});
      if (refusal == nullptr) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(command) == "dump" ? dumpReturnAsText(good) : carried);
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "retfile: cannot open " + path + ": " + refusal + "\n");
      }
    }
  }
  // Cancels the alarm, which would otherwise end the process during a later test. Only EXPECTs
  // stand between the two calls, so no early return skips this.
  alarm(0);
}

// The converter refuses a return cut anywhere only where a reader's rule
// says why: check never falls back to the converter's bare status.
TEST_F(RetfileTest, EveryRefusalOfACutReturnHasARecordAndOffset) {
  std::vector<uint8_t> good;
  std::string error;
  ASSERT_TRUE(loadFixture("example_return.txt", good, error)) << error;
  // n is the length kept, from 0, the empty file, to one byte short of the whole.
  for (size_t n = 0; n < good.size(); ++n) {
    ReturnVerdict verdict = checkReturn(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
    if (verdict.converts) continue;
    EXPECT_TRUE(verdict.why.rfind("record ", 0) == 0 || verdict.why == "the file is empty")
        << "cut at " << n << ": " << verdict.why;
  }
}

// The host's search, failing with EIO at its Nth call (from 1).
struct FailingSearch : ReturnSearch {
  explicit FailingSearch(PosixFileSystem& host, int failAt) : host(host), failAt(failAt) {}
  Status findFirst(const char* pattern, char (&name)[kFileNameSize]) override {
    return ++calls == failAt ? hostFailure(EIO) : host.findFirst(pattern, name);
  }
  Status findNext(char (&name)[kFileNameSize]) override {
    return ++calls == failAt ? hostFailure(EIO) : host.findNext(name);
  }
  PosixFileSystem& host;
  int failAt;
  // Shared by both methods, so failAt 1 breaks findFirst and 2 the findNext after it. Calls past
  // the failing one reach the host again.
  int calls = 0;
};

// A listing that cannot be read, at once or part-way, is no folder of fewer
// returns: the run's message with the host's reason, its status, no total.
TEST_F(RetfileTest, CarrySummaryStopsAtAListingThatFails) {
  std::vector<uint8_t> good;
  std::string error;
  ASSERT_TRUE(loadFixture("example_return.txt", good, error)) << error;
  writeBytes("a.r92", good);
  writeBytes("good.r92", good);
  const std::string refusal = "retfile: Cannot read 1992 tax return folder: " + dir + ": Input/output error\n";
  for (int failAt : {1, 2}) {
    SCOPED_TRACE(failAt);
    // Made anew for each failAt so that no search position carries over, and declared before
    // search, which keeps a reference to it.
    PosixFileSystem fs;
    FailingSearch search(fs, failAt);
    std::ostringstream out, err;
    EXPECT_EQ(carrySummary(fs, search, dir, '2', out, err), 2);
    EXPECT_EQ(err.str(), refusal);
    // With failAt 2, findFirst has already given a.r92, so its line is out before findNext fails;
    // good.r92 and the total do not follow.
    EXPECT_EQ(out.str(), failAt == 1 ? "" : carrySummaryLine("a.r92", reportCarry(good, '2', false)) + "\n");
  }
}

// Text fields survive a trip through JSON byte for byte, letters of code
// page 437 included.
TEST_F(RetfileTest, BuildTakesTheJsonOfDump) {
  std::vector<uint8_t> bytes =
      built("header\nform code=1 title=\"M\\x9aLLER \\xc9\\xcd\"\ndata line=0 text=\"REN\\x82\"\nend\n");
  writeBytes("a.r92", bytes);
  Outcome json = retfile({"dump", "--json", dir + "/a.r92"});
  ASSERT_EQ(json.status, 0) << json.err;
  // Code page 437 shows 0x9a as U+00DC, 0xc9 as U+2554 and 0xcd as U+2550.
  EXPECT_NE(json.out.find("\"title\":\"M\u00dcLLER \u2554\u2550\""), std::string::npos) << json.out;
  write("a.json", json.out);
  // build knows JSON by its leading brace, not by the file name. The output is a return despite
  // its name; b.txt is on TearDown's list.
  ASSERT_EQ(retfile({"build", dir + "/a.json", dir + "/b.txt"}).status, 0);
  EXPECT_EQ(read("b.txt"), std::string(bytes.begin(), bytes.end()));
}

}  // namespace
}  // namespace rollfwd
