// Faults that only the built programs show: old returns built from text and
// converted by rollfwd, the new return read back as text; signals given to
// a running program; the system calls that make a run last, seen through
// strace; and what reaches a real terminal, a tmux pane read back with
// capture-pane.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_support.h"
#include "tests/skip_support.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The bytes of a return from its records in text form, with its header,
// end record and trailer.
std::string returnFromText(const std::string& records) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(buildReturnFromText("header stamp=\"RETURN92\"\n" + records + "end\ntrailer old\n", bytes, error))
      << error;
  return std::string(bytes.begin(), bytes.end());
}

std::string sampleReturn(const std::string& name) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(buildReturnFromText(readWholeFile(sourceDirectory() + "/samples/" + name + ".txt"), bytes, error))
      << error;
  return std::string(bytes.begin(), bytes.end());
}

std::string dumpOf(const std::string& path) {
  std::string bytes = readWholeFile(path);
  return dumpReturnAsText(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The data lines of the dump that follow form records of `code`, each from
// its "line=" on.
std::vector<std::string> dataOfForm(const std::string& dump, int code) {
  std::vector<std::string> found;
  bool inForm = false;
  for (const std::string& line : linesOf(dump)) {
    if (line.rfind("form ", 0) == 0) inForm = line.rfind("form code=" + std::to_string(code) + " ", 0) == 0;
    if (inForm && line.rfind("data ", 0) == 0) found.push_back(line.substr(5));
  }
  return found;
}

ProgramRun rollfwd(const std::vector<std::string>& args, const TestDirectory& dir, const std::string& keys = "") {
  return runProgram(buildDirectory() + "/rollfwd", args, dir.path, keys);
}

// ---------------------------------------------------------------------------
// The names of the old and new returns on the command line.

class ReturnNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    dir.write("1992/SMITH.R92", sampleReturn("SMITH"));
    // Another return of that name in the working folder, which a run that
    // opens what it did not find would convert instead.
    dir.write("SMITH.R92", sampleReturn("JONES"));
    std::filesystem::create_directories(dir / "1993");
  }
  bool newFolderEmpty() const { return std::filesystem::is_empty(dir / "1993"); }

  TestDirectory dir;
};

// The search looks in the -A folder and the return converted is the one it
// found: a folder or drive in the old name is refused before anything is
// read, in a batch run's first return line too.
TEST_F(ReturnNameTest, OldNameWithAFolderOrDriveIsRefused) {
  const char kRefusal[] = "Invalid -B parameter (1992 filename without a folder).\n";
  const std::vector<std::vector<std::string>> refused = {
      {"-B1992/SMITH.R92", "-C1993"},
      {"-B1992\\SMITH", "-C1993"},
      {"-BC:SMITH.R92", "-C1993"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0]);
    ProgramRun run = rollfwd(args, dir, "x");
    EXPECT_EQ(run.status, 255) << run.errors;
    EXPECT_TRUE(contains(run.errors, kRefusal)) << run.errors;
    EXPECT_TRUE(newFolderEmpty());
  }

  dir.write("RF.CTL", "  .\n  1993\n  21992/SMITH\n");
  ProgramRun batch = rollfwd({"-XRF.CTL", "-Y/bin/true"}, dir);
  EXPECT_EQ(batch.status, 255) << batch.errors;
  EXPECT_TRUE(contains(batch.errors, kRefusal)) << batch.errors;
  EXPECT_TRUE(dir.has("RF.CTL")) << "a refused run keeps its control file";
  EXPECT_TRUE(newFolderEmpty());

  // The folder given with -A: the return found there is the one converted.
  ProgramRun run = rollfwd({"-A1992", "-BSMITH.R92", "-C1993"}, dir, "x");
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(contains(dumpOf(dir / "1993/SMITH.R93"), "text=\"JOHN A\"")) << "not the return in 1992";
}

// A wildcard in the old name takes every match, so it cannot go with one
// new name, however short.
TEST_F(ReturnNameTest, WildcardWithANewNameIsRefused) {
  for (const char* name : {"-DX", "-DNEW", "-DNEW.R93"}) {
    for (const char* pattern : {"-B*.R92", "-BS*"}) {
      SCOPED_TRACE(std::string(pattern) + " " + name);
      ProgramRun run = rollfwd({"-A1992", pattern, name, "-C1993"}, dir, "x");
      EXPECT_EQ(run.status, 4) << run.errors;
      EXPECT_TRUE(contains(run.errors, "Can't use 1992 filename with a wildcard character\nin the 1992 filename.\n"))
          << run.errors;
      EXPECT_TRUE(newFolderEmpty());
    }
  }
  ProgramRun run = rollfwd({"-A1992", "-BSMITH", "-DX", "-C1993"}, dir, "x");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(dir.has("1993/X.R93"));
}

// ---------------------------------------------------------------------------
// Lines carried into the new return.

class CarriedLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    std::filesystem::create_directories(dir / "new");
  }
  // The dump of the new return that `level` makes of `records`.
  std::string converted(const std::string& records, const std::string& level) {
    dir.write("old/TEST.R92", returnFromText(records));
    std::filesystem::remove(dir / "new/TEST.R93");
    ProgramRun run = rollfwd({level, "-Aold", "-Cnew"}, dir, "x");
    EXPECT_EQ(run.status, 0) << run.errors;
    return dumpOf(dir / "new/TEST.R93");
  }
  TestDirectory dir;
};

// Form 1 line 85 is of level 0: it is carried, as line 86 with its amount
// zeroed, only at level 2 and only while the form it links to is kept. Here
// that form is form 42, which both levels keep.
TEST_F(CarriedLinesTest, LevelZeroLineLinkingToAKeptFormIsCarriedAtLevel2Only) {
  const std::string records =
      "form code=1 copy=1\n"
      "data line=0 text=\"ANN\"\n"
      "data line=85 link=1 amount=500\n"
      "form code=42 copy=1 parentCode=1 parentCopy=1 parentLine=85\n"
      "data line=0 amount=2\n";
  struct Case {
    const char* level;
    std::vector<std::string> form1;
  };
  const Case cases[] = {
      {"-1", {"line=0 kind=0 top=0 link=0 text=\"ANN\""}},
      {"-2", {"line=0 kind=0 top=0 link=0 text=\"ANN\"", "line=86 kind=5 top=0 link=1 amount=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    std::string dump = converted(records, c.level);
    EXPECT_EQ(dataOfForm(dump, 1), c.form1) << dump;
    EXPECT_TRUE(contains(dump, "form code=42 copy=1 parentCode=1 parentCopy=1 parentLine=86 ")) << dump;
  }
}

// Form 48 line 25 becomes line 21 carrying the sum from the last old line
// 21 on: line 21 starts the sum afresh, whatever came before it in the copy.
TEST_F(CarriedLinesTest, Form48Line21StartsItsSumAfresh) {
  const std::string records =
      "form code=1 copy=1\n"
      "data line=52 link=1 amount=1\n"
      "form code=48 copy=1 parentCode=1 parentCopy=1 parentLine=52\n"
      "data line=25 amount=100\n"
      "data line=21 amount=7\n"
      "data line=25 amount=20\n";
  std::string dump = converted(records, "-2");
  const std::vector<std::string> expected = {"line=21 kind=5 top=0 link=0 amount=100",
                                             "line=21 kind=5 top=0 link=0 amount=27"};
  EXPECT_EQ(dataOfForm(dump, 48), expected) << dump;
}

// Form 31 line 26 carries old line 24 with every line 26 after it, within
// one copy: a later copy without a line 24 sums its own lines 26 alone.
TEST_F(CarriedLinesTest, Form31Line26SumsWithinEachCopyAlone) {
  const std::string records =
      "form code=1 copy=1\n"
      "data line=52 link=1 amount=1\n"
      "form code=31 copy=1 parentCode=1 parentCopy=1 parentLine=52\n"
      "data line=24 amount=1000\n"
      "data line=26 amount=50\n"
      "form code=31 copy=2 parentCode=1 parentCopy=1 parentLine=52\n"
      "data line=26 amount=7\n"
      "data line=26 amount=3\n";
  std::string dump = converted(records, "-2");
  const std::vector<std::string> expected = {
      "line=26 kind=5 top=0 link=0 amount=1000", "line=26 kind=5 top=0 link=0 amount=1050",
      "line=26 kind=5 top=0 link=0 amount=7", "line=26 kind=5 top=0 link=0 amount=10"};
  EXPECT_EQ(dataOfForm(dump, 31), expected) << dump;
}

// ---------------------------------------------------------------------------
// Signals as the caller left them.

// rollfwd waiting at its banner, started with `signal` ignored or at its
// default, with its keys from a pipe the test holds.
class WaitingRun {
 public:
  WaitingRun(const TestDirectory& dir, int signal, bool ignored) : errPath_(dir / "waiting.err") {
    int keys[2];
    if (::pipe(keys) != 0) return;
    std::string program = buildDirectory() + "/rollfwd";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      if (ignored) ::signal(signal, SIG_IGN);
      int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (::chdir(dir.path.c_str()) != 0 || err < 0) ::_exit(126);
      ::dup2(keys[0], 0);
      ::dup2(err, 2);
      ::close(keys[1]);
      ::execl(program.c_str(), program.c_str(), "-Aold", "-Cnew", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(keys[0]);
    keys_ = keys[1];
  }
  ~WaitingRun() {
    if (keys_ >= 0) ::close(keys_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool waitsForAKey() {
    auto deadline = Clock::now() + milliseconds(10000);
    while (Clock::now() < deadline) {
      if (contains(readWholeFile(errPath_), "Press any key")) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }
  void signal(int number) { ::kill(pid_, number); }
  void typeAndClose(const std::string& text) {
    ssize_t written = ::write(keys_, text.data(), text.size());
    (void)written;
    ::close(keys_);
    keys_ = -1;
  }
  // The exit status, 128 + signal when killed by one; -1 still running
  // after `limit`.
  int status(milliseconds limit) {
    auto deadline = Clock::now() + limit;
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, WNOHANG) == 0) {
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(milliseconds(5));
    }
    reaped_ = true;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }

 private:
  std::string errPath_;
  pid_t pid_ = -1;
  int keys_ = -1;
  bool reaped_ = false;
};

// A signal that whoever started the run ignored (nohup, trap '' HUP, a
// background job's SIGINT) leaves the run going; at its default it ends the
// run with 128 plus its number.
TEST(GivenSignalsTest, ASignalTheCallerIgnoresLeavesTheRunGoing) {
  for (int signal : {SIGHUP, SIGINT, SIGTERM}) {
    for (bool ignored : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (ignored ? ", ignored" : ", at its default"));
      TestDirectory dir;
      dir.write("old/SMITH.R92", sampleReturn("SMITH"));
      std::filesystem::create_directories(dir / "new");
      WaitingRun run(dir, signal, ignored);
      ASSERT_TRUE(run.waitsForAKey());
      run.signal(signal);
      if (!ignored) {
        EXPECT_EQ(run.status(milliseconds(10000)), 128 + signal);
        continue;
      }
      EXPECT_EQ(run.status(milliseconds(300)), -1) << "the run ended at an ignored signal";
      run.typeAndClose("x");
      EXPECT_EQ(run.status(milliseconds(20000)), 0);
      EXPECT_TRUE(dir.has("new/SMITH.R93"));
    }
  }
}

// ---------------------------------------------------------------------------
// What reaches the disk, in the system calls themselves.

// The calls of a trace written with -f, without their process numbers.
std::vector<std::string> tracedCalls(const std::string& trace) {
  std::vector<std::string> calls;
  for (const std::string& line : linesOf(trace)) {
    size_t start = line.find(' ');
    if (start == std::string::npos) continue;
    start = line.find_first_not_of(' ', start);
    if (start == std::string::npos || line[start] == '+' || line[start] == '-') continue;
    calls.push_back(line.substr(start));
  }
  return calls;
}

size_t firstCall(const std::vector<std::string>& calls, const std::string& name, const std::string& part) {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind(name + "(", 0) == 0 && contains(calls[i], part)) return i;
  }
  return calls.size();
}

// Every new return's data reaches the disk before it takes its name, the
// fresh one's as well as the replacement's (a power cut then leaves no
// empty file under a return's name), and the new folder is synced after
// the last name is taken.
TEST(DurabilityTest, EveryReturnIsOnDiskBeforeItsNameAndTheFolderIsSyncedLast) {
  TestDirectory dir;
  std::string strace = findProgram("strace");
  if (strace.empty()) ROLLFWD_SKIP_UNLESS_CI("strace is not installed");
  dir.write("old/JONES.R92", sampleReturn("JONES"));
  dir.write("old/SMITH.R92", sampleReturn("SMITH"));
  dir.write("new/SMITH.R93", "an existing return");
  const std::string newFolder = std::filesystem::canonical(dir / "new").string();
  // LeakSanitizer cannot stop a process that strace already traces.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = (asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0";
  ProgramRun run = runProgram(strace,
                              {"-f", "-y", "-o", dir / "trace",
                               "-e", "trace=fdatasync,fsync,syncfs,link,linkat,rename,renameat,renameat2",
                               buildDirectory() + "/rollfwd", "-Aold", "-Cnew"},
                              dir.path, "xY", {{"ASAN_OPTIONS", asanOptions}});
  std::vector<std::string> calls = tracedCalls(readWholeFile(dir / "trace"));
  if (calls.empty()) ROLLFWD_SKIP_UNLESS_CI("strace cannot trace here: " + run.errors.substr(0, 200));
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_NE(readWholeFile(dir / "new/SMITH.R93"), "an existing return") << "the Y did not replace it";

  std::string trace;
  for (const std::string& call : calls) trace += call + "\n";
  size_t fresh = calls.size();
  for (const char* name : {"linkat", "renameat2", "link", "rename"}) {
    fresh = std::min(fresh, firstCall(calls, name, "\"JONES.R93\""));
  }
  size_t replaced = calls.size();
  for (const char* name : {"renameat", "renameat2", "rename"}) {
    replaced = std::min(replaced, firstCall(calls, name, "\"SMITH.R93\""));
  }
  // One sync of the file system, or each file's own.
  size_t dataSync = std::min(firstCall(calls, "fdatasync", "<" + newFolder + "/"),
                             firstCall(calls, "syncfs", "<" + newFolder + "/"));
  size_t folderSync = firstCall(calls, "fsync", "<" + newFolder + ">");
  ASSERT_LT(fresh, calls.size()) << trace;
  ASSERT_LT(replaced, calls.size()) << trace;
  EXPECT_LT(dataSync, fresh) << "JONES.R93 took its name before its data was on the disk\n" << trace;
  EXPECT_LT(dataSync, replaced) << "SMITH.R93 was replaced before its data was on the disk\n" << trace;
  EXPECT_EQ(folderSync, calls.size() - 1) << "the new folder is not synced after the last name\n" << trace;
}

// ---------------------------------------------------------------------------
// A real terminal.

// One tmux server of the test's own with one detached 80 x 25 pane.
class Pane {
 public:
  explicit Pane(const std::string& directory) : socket_(directory + "/.tmux") {}
  ~Pane() { tmux("kill-server"); }

  // `command` runs in the pane and is then left to sleep, so that the pane
  // stays to be read.
  bool start(const std::string& command) {
    std::string whole = command + "; sleep 120";
    return std::system(("tmux -S " + shellQuoted(socket_) + " -f /dev/null new-session -d -x 80 -y 25 " +
                        shellQuoted(whole))
                           .c_str()) == 0;
  }
  // Every line the pane has held, with the colour codes when asked.
  std::vector<std::string> lines(bool withColours = false) {
    return linesOf(tmux(std::string("capture-pane -p -S -") + (withColours ? " -e" : "")));
  }
  bool waitForLine(const std::string& prefix, int seconds = 10) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      for (const std::string& line : lines()) {
        if (line.rfind(prefix, 0) == 0) return true;
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }
  void sendKeys(const std::string& keys) { tmux("send-keys -l " + shellQuoted(keys)); }
  // Whether a bell rang in the pane since it started (tmux keeps the flag
  // while no client looks at the window).
  bool rang() { return tmux("display-message -p '#{window_bell_flag}'") == "1\n"; }

 private:
  std::string tmux(const std::string& arguments) {
    return shellOutput("tmux -S " + shellQuoted(socket_) + " " + arguments);
  }
  std::string socket_;
};

// The background colour code of every cell of every captured line (-1 for
// the terminal's default). capture-pane -e writes only the changes, so the
// colours carry on from line to line.
std::vector<std::vector<int>> backgrounds(const std::vector<std::string>& lines) {
  std::vector<std::vector<int>> rows;
  int background = -1;
  for (const std::string& line : lines) {
    std::vector<int> row;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        size_t end = line.find('m', i);
        if (end == std::string::npos) break;
        std::istringstream codes(line.substr(i + 2, end - i - 2));
        bool any = false;
        for (std::string code; std::getline(codes, code, ';');) {
          any = true;
          int n = code.empty() ? 0 : std::atoi(code.c_str());
          if (n == 0 || n == 49) background = -1;
          if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) background = n;
        }
        if (!any) background = -1;
        i = end + 1;
        continue;
      }
      unsigned char lead = static_cast<unsigned char>(line[i]);
      i += lead < 0x80 ? 1 : (lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : 2));
      row.push_back(background);
    }
    rows.push_back(row);
  }
  return rows;
}

class RealTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    if (shellOutput("command -v tmux").empty()) {
      ROLLFWD_SKIP_UNLESS_CI("tmux is not installed (scripts/test installs it)");
    }
  }
  std::string rollfwdIn(const std::string& arguments) const {
    return "cd " + shellQuoted(dir.path) + " && " + shellQuoted(buildDirectory() + "/rollfwd") + " " + arguments;
  }
  TestDirectory dir;
  Pane pane{dir.path};
};

// A batch run coloured with -Z ends with its screen's bottom row in that
// colour; the row below, where the cursor goes and the shell goes on, must
// be in the terminal's own colours. The shell moves 20 columns on there
// without writing and then writes an X, so that capture-pane shows those
// cells as the run left them.
TEST_F(RealTerminalTest, RowBelowAColouredRunKeepsTheTerminalsColours) {
  dir.write("OLD/SMITH.R92", sampleReturn("SMITH"));
  dir.write("NEW/.keep", "");
  dir.write("RF.CTL", "  OLD\n  NEW\n  1SMITH\n");
  ASSERT_TRUE(pane.start("seq 101 140; " + rollfwdIn("-Zp -XRF.CTL -Y/bin/true") +
                         "; s=$?; printf '\\033[20CX\\n'; echo EXIT=$s"));
  ASSERT_TRUE(pane.waitForLine("EXIT="));
  std::vector<std::string> lines = pane.lines();
  size_t exit = 0;
  while (exit < lines.size() && lines[exit].rfind("EXIT=", 0) != 0) ++exit;
  ASSERT_LT(exit, lines.size());
  EXPECT_EQ(lines[exit], "EXIT=0");
  ASSERT_GE(exit, 1u);
  ASSERT_EQ(lines[exit - 1], std::string(20, ' ') + "X");
  // P is 0x50, black on magenta (background 45).
  std::vector<std::vector<int>> colours = backgrounds(pane.lines(true));
  ASSERT_EQ(colours.size(), lines.size());
  EXPECT_EQ(colours[exit - 1], std::vector<int>(21, -1)) << "the row below the run took its colour";
}

// The question about an existing new return rings the bell first; the
// banner's key wait does not.
TEST_F(RealTerminalTest, OverwriteQuestionRingsTheBell) {
  dir.write("OLD/SMITH.R92", sampleReturn("SMITH"));
  dir.write("NEW/SMITH.R93", "an existing return");
  ASSERT_TRUE(pane.start(rollfwdIn("-AOLD -CNEW") + "; echo EXIT=$?"));
  ASSERT_TRUE(pane.waitForLine(" Press any key"));
  EXPECT_FALSE(pane.rang()) << "a bell at the banner";
  pane.sendKeys("q");
  ASSERT_TRUE(pane.waitForLine("      \u2502 Press Y to RE-CONVERT"));
  EXPECT_TRUE(pane.rang()) << "no bell with the question";
  pane.sendKeys("n");
  ASSERT_TRUE(pane.waitForLine("EXIT="));
  EXPECT_EQ(readWholeFile(dir / "NEW/SMITH.R93"), "an existing return");
}

// The demo on a terminal: every step's heading, and what the steps before it
// printed, stays on the terminal to the end, in order.
TEST_F(RealTerminalTest, DemoKeepsItsOwnLinesOnTheTerminal) {
  ASSERT_TRUE(pane.start("cd " + shellQuoted(sourceDirectory()) + " && ROLLFWD_BUILD=" + shellQuoted(buildDirectory()) +
                         " scripts/demo; echo DEMO=$?"));
  ASSERT_TRUE(pane.waitForLine("DEMO=", 120));
  std::vector<std::string> lines = pane.lines();
  const std::string demo = buildDirectory() + "/demo";
  const std::vector<std::string> expected = {
      "== rollfwd x ",
      "Syntax: ROLLFWD ",
      "== rollfwd -2 -A1992 -C1993 in " + demo.substr(0, 30),
      " Converting... ",
      "== the new returns",
      "== retfile dump ",
      "== rollfwd -Xlabels.ctl ",
      " L0206300199000001",
      "Processing: 1993\\BROWN.R93",
      "== " + demo.substr(0, 40),
      "DEMO=0",
  };
  size_t at = 0;
  for (const std::string& prefix : expected) {
    size_t found = at;
    while (found < lines.size() && lines[found].rfind(prefix, 0) != 0) ++found;
    if (found == lines.size()) {
      ADD_FAILURE() << "not on the terminal, or out of order: " << prefix;
      continue;
    }
    at = found + 1;
  }
}

}  // namespace
}  // namespace rollfwd
