#include "host/posix/posix_spooler.h"

#include "host/posix/posix_file_system_test.h"

namespace rollfwd {
namespace {

// Runs the printer output with a stand-in `lp` first on the search path.
class SpoolerTest : public PosixFileSystemTest {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
    scratch.makeDirectory("bin");
    ::setenv("PATH", (scratch.path + "/bin:" + savedPath).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", savedPath.c_str(), 1); }
  void fakeSpooler(const std::string& script) { scratch.makeFile("bin/lp", "#!/bin/sh\n" + script, 0755); }
  std::string savedPath;
};

TEST_F(SpoolerTest, PrinterNamesFeedTheSpooler) {
  fakeSpooler("cat > '" + (scratch / "printed") + "'; echo \"$#\" > '" + (scratch / "arguments") + "'\n");
  for (const char* name : {"LPT1", "prn:"}) {
    Output printer;
    ASSERT_TRUE(fs.openLabelsOutput(name, printer).ok()) << name;
    std::string labels(100000, 'x');
    EXPECT_TRUE(write(printer, labels));
    EXPECT_TRUE(printer->close().ok());
    EXPECT_EQ(scratch.contentOf("printed"), labels);
    EXPECT_EQ(scratch.contentOf("arguments"), "0\n");
  }
}

// Only the printer's own names reach the spooler: a name that merely
// starts with one is a file in the working folder.
TEST_F(SpoolerTest, NamesThatOnlyStartWithAPrinterNameAreFiles) {
  fakeSpooler("cat > '" + (scratch / "printed") + "'\n");
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(scratch.path.c_str()), 0);
  for (const char* name : {"LPT1:X", "LPT12", "PRN:A"}) {
    SCOPED_TRACE(name);
    Output out;
    ASSERT_TRUE(fs.openLabelsOutput(name, out).ok());
    EXPECT_TRUE(write(out, "LABELS"));
    EXPECT_TRUE(out->close().ok());
    EXPECT_EQ(scratch.contentOf(name), "LABELS");
  }
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_FALSE(scratch.has("printed")) << "a file's labels went to the spooler";
}

TEST_F(SpoolerTest, FailingSpoolerIsReportedInItsOwnWords) {
  fakeSpooler("echo '  lp: Error - No default destination.  ' >&2; echo second line >&2; exit 1\n");
  Output printer;
  ASSERT_TRUE(fs.openLabelsOutput("LPT1", printer).ok());
  // Whether the spooler is gone before the write or not, close reports it.
  std::string labels(200000, 'x');
  write(printer, labels);
  Status closed = printer->close();
  EXPECT_FALSE(closed.ok());
  EXPECT_STREQ(hostReason(closed), "lp: Error - No default destination.");
}

// A spooler that fails without a word, or ends well without taking the
// labels (it closed its input first), is a failure with the run's own words.
TEST_F(SpoolerTest, SpoolerThatFailsSilentlyOrTakesNothingIsAFailure) {
  struct Case {
    const char* what;
    std::string script;
    const char* reason;
  } cases[] = {
      {"fails silently", "cat > /dev/null; exit 1\n", "lp failed"},
      {"takes nothing", "exec 0<&-; touch '" + (scratch / "closed") + "'; sleep 0.1; exit 0\n",
       "lp did not take all of the labels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakeSpooler(c.script);
    Output printer;
    ASSERT_TRUE(fs.openLabelsOutput("LPT1", printer).ok());
    if (c.script.find("closed") != std::string::npos) {
      for (int i = 0; i < 2000 && !scratch.has("closed"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(scratch.has("closed")) << "the spooler never closed its input";
    }
    // Buffered, and sent at the close.
    write(printer, "LABELS");
    Status closed = printer->close();
    EXPECT_FALSE(closed.ok());
    EXPECT_STREQ(hostReason(closed), c.reason);
  }
}

TEST_F(SpoolerTest, MissingSpoolerCannotBeOpened) {
  ::setenv("PATH", (scratch / "bin").c_str(), 1);
  Output printer;
  Status opened = fs.openLabelsOutput("LPT1", printer);
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(printer, nullptr);
  EXPECT_STREQ(hostReason(opened), "lp: No such file or directory");
}

}  // namespace
}  // namespace rollfwd
