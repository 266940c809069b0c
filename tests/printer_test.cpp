// Labels printed on a real print spooler: rollfwd in batch labels mode with
// the output name LPT1 feeds CUPS's lp, whose default destination is a raw
// queue that stores each job as a file (tests/printer/setup_cups.sh makes
// it). The job must hold exactly the label bytes; a spooler that refuses the
// job must be reported, never passed off as a success.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/return_text.h"

namespace rollfwd {
namespace {

namespace fs = std::filesystem;

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

const std::string kQueue = envOr("ROLLFWD_PRINTER_QUEUE", "rollfwd-capture");
const std::string kCapture = envOr("ROLLFWD_PRINTER_CAPTURE", "/var/spool/rollfwd-capture");

// Runs a shell command; its standard output and error together.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[512];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string sourceDir() {
  const char* source = std::getenv("ROLLFWD_SOURCE");
  if (source != nullptr) return source;
  return fs::path(fixturePath("x")).parent_path().parent_path().parent_path().string();
}

// Empty when the spooler is ready for the test; otherwise why not.
std::string spoolerNotReady() {
  if (::geteuid() != 0) return "not root: the test changes CUPS queues";
  if (commandOutput("lpstat -r").find("scheduler is running") == std::string::npos) {
    return "the CUPS scheduler is not running (or CUPS is not installed)";
  }
  if (commandOutput("lpstat -d").find("destination: " + kQueue) == std::string::npos) {
    return "queue " + kQueue + " is not the default destination";
  }
  if (commandOutput("lpstat -v " + kQueue).find("rfcapture:" + kCapture) == std::string::npos) {
    return "queue " + kQueue + " does not capture to " + kCapture;
  }
  return "";
}

std::vector<fs::path> capturedJobs() {
  std::vector<fs::path> jobs;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(kCapture, error)) {
    if (entry.path().extension() == ".prn") jobs.push_back(entry.path());
  }
  return jobs;
}

struct RunResult {
  int status = -1;
  std::string errors;
};

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = spoolerNotReady();
    if (!why.empty()) {
      why += "; run tests/printer/setup_cups.sh as root first";
      // On CI the printer test must run.
      if (std::getenv("CI") != nullptr) FAIL() << why;
      GTEST_SKIP() << why;
    }
    char pattern[] = "/tmp/rfprnXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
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
  }

  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void addReturn(const std::string& name, const std::string& records) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(buildReturnFromText("header stamp=\"ROLLFWD1\"\n" + records + "end\ntrailer new\n", bytes, error))
        << error;
    writeFile(dir_ / name, std::string(bytes.begin(), bytes.end()));
  }

  // 2 across, 4 lines per label, width 24, gap 1, 1 row per page, margin 2,
  // 1 top line, 1 copy; the three returns; output to the printer.
  void writeControlFile() {
    writeFile(controlFile(), "XX" + dir_.string() + "\nXL0204240101020101\nXXLPT1\nXX2SMITH\nXX2JONES\nXX2BROWN\n");
  }
  fs::path controlFile() const { return dir_ / "ctl"; }

  // Batch labels mode, without a controlling terminal so that messages come
  // as plain lines on standard error; the return program is /bin/true.
  RunResult runLabels() {
    std::string program = envOr("ROLLFWD_BUILD", ".") + "/rollfwd";
    std::string errors = (dir_ / "errors").string();
    std::string command = "setsid -w '" + program + "' '-X" + controlFile().string() +
                          "' -Y/bin/true </dev/null >/dev/null 2>'" + errors + "'";
    RunResult result;
    int status = std::system(command.c_str());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errors = readFile(errors);
    return result;
  }

  fs::path dir_;
};

std::string column(const std::string& text) { return text + std::string(24 - text.size(), ' ') + "  "; }

// One test, since its second half takes the queue away: run in parallel,
// the halves would disturb each other.
TEST_F(PrinterTest, LabelsReachTheDefaultQueueByteForByteAndARefusedJobIsReported) {
  for (const fs::path& job : capturedJobs()) fs::remove(job);
  writeControlFile();
  RunResult run = runLabels();
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_FALSE(fs::exists(controlFile())) << "a finished batch run removes its control file";

  std::vector<fs::path> jobs;
  for (int i = 0; i < 300 && jobs.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    jobs = capturedJobs();
  }
  ASSERT_EQ(jobs.size(), 1u) << "no job reached the queue " << kQueue << "; " << run.errors;
  const std::string blank = column("");
  EXPECT_EQ(readFile(jobs[0]),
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
  fs::remove(jobs[0]);

  // Take the queue away, so that lp has no default destination; the set-up
  // script puts it back.
  struct Restore {
    ~Restore() { commandOutput("sh '" + sourceDir() + "/tests/printer/setup_cups.sh'"); }
  } restore;
  ASSERT_EQ(std::system(("lpadmin -x " + kQueue).c_str()), 0);
  ASSERT_NE(commandOutput("lpstat -d").find("no system default destination"), std::string::npos);

  writeControlFile();
  RunResult refused = runLabels();
  EXPECT_EQ(refused.status, 3);
  EXPECT_NE(refused.errors.find("Cannot write LABELS file\n"), std::string::npos) << refused.errors;
  // lp's own reason.
  EXPECT_NE(refused.errors.find("No default destination"), std::string::npos) << refused.errors;
  EXPECT_NE(refused.errors.find("\r\nabnormal program termination\r\n"), std::string::npos) << refused.errors;
  EXPECT_TRUE(fs::exists(controlFile())) << "an abnormal end leaves the control file";
}

}  // namespace
}  // namespace rollfwd
