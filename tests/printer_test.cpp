// Labels printed on a real print spooler: rollfwd in batch labels mode with
// the output name LPT1 feeds lp, which the test points (CUPS_SERVER, in
// rollfwd's environment only) at a CUPS daemon of its own. That daemon's raw
// default queue stores each job as a file, so the job must hold exactly the
// label bytes; a spooler that refuses the job must be reported, never passed
// off as a success. The machine's own spooler is never asked anything, and
// each test has its own daemon, so tests and checkouts run side by side.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_support.h"
#include "tests/skip_support.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

namespace fs = std::filesystem;

const char kQueue[] = "rollfwd-capture";

// A private CUPS daemon under /tmp (a socket path must stay short), started
// by tests/printer/private_spooler.sh and stopped with the test.
class PrivateSpooler {
 public:
  // Empty when the daemon answers; otherwise why it does not. With a queue
  // name, the daemon has that raw queue as its default destination.
  std::string start(const std::string& queue, const std::string& kind = "raw") {
    if (!fs::exists(script())) return "no " + script();
    std::vector<std::string> args = {script(), "start", folder_.path};
    if (!queue.empty()) args.insert(args.end(), {queue, kind});
    ProgramRun run = runProgram("/bin/sh", args, folder_.path);
    started_ = run.status == 0;
    if (run.status == 2) return "CUPS is not installed (scripts/test installs it): " + run.errors;
    if (run.status != 0) return "the private CUPS daemon did not start: " + run.errors;
    return "";
  }
  ~PrivateSpooler() {
    if (started_) runProgram("/bin/sh", {script(), "stop", folder_.path}, folder_.path);
  }
  std::string socket() const { return folder_ / "sock"; }
  std::string capture() const { return folder_ / "capture"; }
  std::string printcap() const { return folder_ / "printcap"; }

  std::vector<fs::path> capturedJobs() const {
    std::vector<fs::path> jobs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(capture(), error)) {
      if (entry.path().extension() == ".prn") jobs.push_back(entry.path());
    }
    return jobs;
  }

 private:
  static std::string script() { return sourceDirectory() + "/tests/printer/private_spooler.sh"; }
  TestDirectory folder_;
  bool started_ = false;
};

// What the machine's own spooler says its default destination is.
std::string machineDefaultDestination() {
  TestDirectory scratch;
  ProgramRun run = runProgram("/bin/sh", {"-c", "unset CUPS_SERVER; lpstat -d 2>&1"}, scratch.path);
  return run.output;
}

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    machineDefault_ = machineDefaultDestination();
    addReturn("SMITH.R93",
              "form code=1\ndata line=0 text=\"JOHN\"\ndata line=1 text=\"SMITH\"\ndata line=9 text=\"MARY\"\n"
              "data line=18 text=\"12 MAIN ST\"\ndata line=19 text=\"DALLAS\"\ndata line=20 text=\"TX\"\n"
              "data line=21 text=\"75001\"\n");
    addReturn("JONES.R93",
              "form code=2\ndata line=0 text=\"REN\\x90\"\ndata line=1 text=\"JONES\"\n"
              "data line=16 text=\"9 OAK AVE\"\ndata line=17 text=\"AUSTIN\"\ndata line=18 text=\"TX\"\n"
              "data line=19 text=\"78701\"\n");
    addReturn("BROWN.R93",
              "form code=1\ndata line=0 text=\"ANNE\"\ndata line=1 text=\"BROWN\"\ndata line=9 text=\"TOM\"\n"
              "data line=10 text=\"GREEN\"\ndata line=18 text=\"1 ELM\"\ndata line=19 text=\"EL PASO\"\n"
              "data line=20 text=\"TX\"\ndata line=21 text=\"79901-1234\"\n");
    // 2 across, 4 lines per label, width 24, gap 1, 1 row per page, margin
    // 2, 1 top line, 1 copy; the three returns; output to the printer.
    dir_.write("ctl", "XX" + dir_.path + "\nXL0204240101020101\nXXLPT1\nXX2SMITH\nXX2JONES\nXX2BROWN\n");
    std::string why = spooler_.start(queue());
    if (!why.empty()) ROLLFWD_SKIP_UNLESS_CI(why);
  }

  void TearDown() override {
    EXPECT_EQ(machineDefaultDestination(), machineDefault_) << "the machine's default destination changed";
  }

  // The private daemon's queue; none: lp has no default destination.
  virtual std::string queue() const { return kQueue; }

  void addReturn(const std::string& name, const std::string& records) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(buildReturnFromText("header stamp=\"ROLLFWD1\"\n" + records + "end\ntrailer new\n", bytes, error))
        << error;
    dir_.write(name, std::string(bytes.begin(), bytes.end()));
  }

  // Batch labels mode without a controlling terminal, so that messages come
  // as plain lines on standard error; the return program is /bin/true. lp's
  // own defaults from the user's settings are kept out with HOME.
  ProgramRun runLabels() {
    return runProgram(buildDirectory() + "/rollfwd", {"-X" + (dir_ / "ctl"), "-Y/bin/true"}, dir_.path, "",
                      {{"CUPS_SERVER", spooler_.socket()}, {"HOME", dir_.path}});
  }

  TestDirectory dir_;
  PrivateSpooler spooler_;
  std::string machineDefault_;
};

std::string column(const std::string& text) { return text + std::string(24 - text.size(), ' ') + "  "; }

TEST_F(PrinterTest, LabelsReachTheDefaultQueueByteForByte) {
  ProgramRun run = runLabels();
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_FALSE(dir_.has("ctl")) << "a finished batch run removes its control file";

  std::vector<fs::path> jobs;
  for (int i = 0; i < 300 && jobs.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    jobs = spooler_.capturedJobs();
  }
  ASSERT_EQ(jobs.size(), 1u) << "no job reached the queue " << kQueue << "; " << run.errors;
  const std::string blank = column("");
  EXPECT_EQ(readWholeFile(jobs[0].string()),
            "\r\n"
            "  " + column("JOHN & MARY SMITH") + column("REN\x90 JONES") + "\r\n" +
            "  " + column("12 MAIN ST") + column("9 OAK AVE") + "\r\n" +
            "  " + column("DALLAS TX 75001") + column("AUSTIN TX 78701") + "\r\n" +
            "\f"
            "\r\n"
            "  " + column("ANNE BROWN & TOM GREEN") + blank + "\r\n" +
            "  " + column("1 ELM") + blank + "\r\n" +
            "  " + column("EL PASO TX 79901-1234") + blank + "\r\n" +
            "\f");
}

// The daemon writes its list of queues (a printcap, made as it starts) into
// its own folder, never over the machine's in /run/cups.
TEST_F(PrinterTest, SpoolerKeepsItsListOfQueuesInItsOwnFolder) {
  std::string listed;
  for (int i = 0; i < 100 && listed.empty(); ++i) {
    listed = readWholeFile(spooler_.printcap());
    if (listed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(listed.find("generated by cupsd"), std::string::npos) << "no list of queues in the spooler's folder";
}

// A spooler without queues: lp has no default destination and refuses.
class PrinterWithoutQueueTest : public PrinterTest {
 protected:
  std::string queue() const override { return ""; }
};

TEST_F(PrinterWithoutQueueTest, ARefusedJobIsReportedAsAnAbnormalEnd) {
  ProgramRun refused = runLabels();
  EXPECT_EQ(refused.status, 3);
  EXPECT_NE(refused.errors.find("Cannot write LABELS file\n"), std::string::npos) << refused.errors;
  // lp's own reason.
  EXPECT_NE(refused.errors.find("No default destination"), std::string::npos) << refused.errors;
  EXPECT_NE(refused.errors.find("\r\nabnormal program termination\r\n"), std::string::npos) << refused.errors;
  EXPECT_TRUE(dir_.has("ctl")) << "an abnormal end leaves the control file";
}

// A queue that prints text through the CUPS filters into PDF, as an office
// printer's does: the labels reach it in UTF-8, and each label line stays
// one printed line though the lines are padded with the last label's gap
// past the page's 80 columns. What is printed is read back from the PDF
// with pdftotext -layout and held against the same queue's print of the
// label lines written out here, in UTF-8 and without the padding.
class PdfPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    if (findProgram("pdftotext").empty()) ROLLFWD_SKIP_UNLESS_CI("pdftotext is not installed (poppler-utils)");
    std::string why = spooler_.start("rollfwd-pdf", "pdf");
    if (!why.empty()) ROLLFWD_SKIP_UNLESS_CI(why);
  }

  void addReturn(const std::string& name, const std::string& records) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(buildReturnFromText("header stamp=\"ROLLFWD1\"\n" + records + "end\ntrailer new\n", bytes, error))
        << error;
    dir_.write(name, std::string(bytes.begin(), bytes.end()));
  }

  // The PDF of the next job the queue stores, as pdftotext -layout reads it.
  std::string nextJobText(size_t jobsBefore) {
    std::vector<fs::path> jobs;
    for (int i = 0; i < 300 && jobs.size() <= jobsBefore; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      jobs = spooler_.capturedJobs();
    }
    if (jobs.size() <= jobsBefore) return "no job";
    std::sort(jobs.begin(), jobs.end());
    ProgramRun text = runProgram(findProgram("pdftotext"), {"-layout", jobs.back().string(), "-"}, dir_.path);
    // The filter's font carries no table back to Unicode, so pdftotext
    // shows each glyph by its number in the font (a blank as 0x03): the two
    // prints are compared glyph for glyph, blanks at the end of a line aside.
    std::string shown;
    for (const std::string& line : linesOf(text.output)) {
      size_t end = line.find_last_not_of(std::string(" \x03", 2));
      shown += (end == std::string::npos ? std::string() : line.substr(0, end + 1)) + "\n";
    }
    return shown;
  }

  TestDirectory dir_;
  PrivateSpooler spooler_;
};

TEST_F(PdfPrinterTest, LabelsPrintInTheFiltersEncodingOneLineForEachLabelLine) {
  addReturn("MULLER.R93",
            "form code=1\ndata line=0 text=\"REN\\x90\"\ndata line=1 text=\"M\\x9ALLER\"\n"
            "data line=18 text=\"GARTENSTRA\\xE1E 9\"\ndata line=19 text=\"Z\\x9ARICH\"\n"
            "data line=20 text=\"ZH\"\ndata line=21 text=\"8001\"\n");
  addReturn("LEBLANC.R93",
            "form code=1\ndata line=0 text=\"Andr\\x82\"\ndata line=1 text=\"LEBLANC\"\n"
            "data line=18 text=\"12 RUE ST-DENIS\"\ndata line=19 text=\"MONTR\\x90AL\"\n"
            "data line=20 text=\"QC\"\ndata line=21 text=\"H2X 3K8\"\n");
  // 2 across, 4 lines per label, width 38, gap 2: lines of 82 columns.
  dir_.write("ctl", "XX" + dir_.path + "\nXL0204380202000101\nXXLPT1\nXX2MULLER\nXX2LEBLANC\n");
  ProgramRun run = runProgram(buildDirectory() + "/rollfwd", {"-X" + (dir_ / "ctl"), "-Y/bin/true"}, dir_.path, "",
                              {{"CUPS_SERVER", spooler_.socket()}, {"HOME", dir_.path}, {"LC_ALL", "C"}});
  ASSERT_EQ(run.status, 0) << run.errors;
  std::string printed = nextJobText(0);

  // Two labels side by side, the second at column 41 (width 38 and the
  // gap's 3 blanks); the UTF-8 text counted in characters.
  auto pair = [](const std::string& left, const std::string& right) {
    size_t characters = std::count_if(left.begin(), left.end(), [](char c) { return (c & 0xC0) != 0x80; });
    return left + std::string(41 - characters, ' ') + right + "\r\n";
  };
  dir_.write("expected.txt", "\r\n" + pair("REN\u00C9 M\u00DCLLER", "Andr\u00E9 LEBLANC") +
                                 pair("GARTENSTRA\u00DFE 9", "12 RUE ST-DENIS") +
                                 pair("Z\u00DCRICH ZH 8001", "MONTR\u00C9AL QC H2X 3K8") + "\r\n\f");
  ProgramRun reference = runProgram(findProgram("lp"), {dir_ / "expected.txt"}, dir_.path, "",
                                    {{"CUPS_SERVER", spooler_.socket()}, {"HOME", dir_.path}});
  ASSERT_EQ(reference.status, 0) << reference.errors;
  std::string expected = nextJobText(1);
  ASSERT_NE(expected, "no job");
  EXPECT_EQ(printed, expected);
  // The three lines of text, none wrapped, on the page.
  EXPECT_EQ(linesOf(printed.substr(0, printed.find('\f'))).size(), 3u) << printed;
}

}  // namespace
}  // namespace rollfwd
