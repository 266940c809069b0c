// The program's standard streams as cron, a pipeline or a careless script
// may leave them: closed at the start, a log whose reader goes away, and
// names and arguments holding control characters that would reach a
// terminal showing the log. Each run is the built program in a session of
// its own, without a controlling terminal, with nothing open but what the
// test gives it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_support.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

using Clock = std::chrono::steady_clock;

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> filesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = readWholeFile(entry.path().string());
  }
  return files;
}

// The child's side of a run: `arrange` sets up descriptors 0-2 (and closes
// what it wants closed) after every other descriptor is closed; then the
// program starts in `directory`.
struct Started {
  pid_t pid = -1;
  Clock::time_point at;
};

Started start(const std::vector<std::string>& args, const std::string& directory,
              const std::function<void()>& arrange, const std::vector<std::pair<std::string, std::string>>& environment,
              bool ignorePipeSignal = false) {
  std::string program = buildDirectory() + "/rollfwd";
  std::vector<std::string> copies = args;
  std::vector<char*> argv{program.data()};
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  Started started;
  started.at = Clock::now();
  started.pid = ::fork();
  if (started.pid == 0) {
    ::setsid();  // no controlling terminal: the log goes to descriptor 2
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    if (ignorePipeSignal) ::signal(SIGPIPE, SIG_IGN);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    arrange();
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return started;
}

// The exit status (128 + the signal when killed); killed after 60 seconds.
int finish(const Started& started, bool& timedOut) {
  int wstatus = 0;
  timedOut = false;
  while (::waitpid(started.pid, &wstatus, WNOHANG) == 0) {
    if (Clock::now() - started.at > std::chrono::seconds(60)) {
      timedOut = true;
      ::kill(started.pid, SIGKILL);
      ::waitpid(started.pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// In the child, before the program starts: every descriptor from `from` on
// closed, so that only what the test arranged is open.
void closeFrom(int from) {
  for (int fd = from; fd < 1024; ++fd) ::close(fd);
}

class LogAndStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path.empty()); }

  std::string returnBytes(const std::string& sample) {
    std::vector<uint8_t> bytes;
    std::string error;
    std::string text = readWholeFile(sourceDirectory() + "/samples/" + sample + ".txt");
    EXPECT_FALSE(text.empty()) << sample << " not found";
    EXPECT_TRUE(buildReturnFromText(text, bytes, error)) << error;
    return std::string(bytes.begin(), bytes.end());
  }

  // The four samples in `folder`, or `count` returns made from them under
  // the names R0001.R92 on.
  void addReturns(const std::string& folder, int count = 0) {
    const char* samples[] = {"BROWN", "DAVIS", "JONES", "SMITH"};
    std::filesystem::create_directories(dir / folder);
    if (count == 0) {
      for (const char* s : samples) dir.write(folder + "/" + s + ".R92", returnBytes(s));
      return;
    }
    std::string bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = returnBytes(samples[i]);
    for (int n = 1; n <= count; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "R%04d.R92", n);
      dir.write(folder + "/" + name, bytes[n % 4]);
    }
  }

  // A run with its standard streams as usual (keys from /dev/null, the log
  // in a file): what the runs under test must leave too.
  ProgramRun plainRun(const std::vector<std::string>& args) {
    return runProgram(buildDirectory() + "/rollfwd", args, dir.path);
  }

  TestDirectory dir;
};

// ---------------------------------------------------------------------------
// Standard streams closed at the start.

TEST_F(LogAndStreamsTest, ClosedStandardStreamsAreNeverTakenByAReturnOrAFolder) {
  addReturns("old");
  const auto oldReturns = filesIn(dir / "old");
  std::filesystem::create_directories(dir / "ref");
  ProgramRun reference = plainRun({"-2", "-Aold", "-Cref"});
  ASSERT_EQ(reference.status, 0) << reference.errors;
  const auto expected = filesIn(dir / "ref");
  ASSERT_EQ(expected.size(), 4u);

  struct Case {
    const char* name;
    bool closed[3];
  };
  const Case cases[] = {
      {"2 closed", {false, false, true}},     {"1 and 2 closed", {false, true, true}},
      {"0 and 2 closed", {true, false, true}}, {"0, 1 and 2 closed", {true, true, true}},
      {"0 closed", {true, false, false}},     {"1 closed", {false, true, false}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "new" + std::to_string(round++);
    std::filesystem::create_directories(dir / out);
    std::string logPath = dir / (out + ".log");
    Started run = start({"-2", "-Aold", "-C" + out}, dir.path, [&] {
      closeFrom(0);
      // What is open stands at its own number: /dev/null for keys, a file
      // for standard output and the log.
      int opened[3] = {::open("/dev/null", O_RDONLY), ::open("/dev/null", O_WRONLY),
                       ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
      for (int fd = 0; fd < 3; ++fd) {
        if (opened[fd] != fd) ::_exit(125);
      }
      for (int fd = 0; fd < 3; ++fd) {
        if (c.closed[fd]) ::close(fd);
      }
    }, {});
    ASSERT_GT(run.pid, 0);
    bool timedOut;
    int status = finish(run, timedOut);
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(status, reference.status);
    EXPECT_EQ(filesIn(dir / "old"), oldReturns) << "an old return was written";
    auto written = filesIn(dir / out);
    EXPECT_EQ(written.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
      auto found = written.find(name);
      ASSERT_NE(found, written.end()) << name << " not written";
      EXPECT_TRUE(found->second == bytes) << name << " differs from the plain run's: it starts with \""
                                          << found->second.substr(0, 40) << "\"";
    }
    if (!c.closed[2]) {
      std::string log = reference.errors;
      std::string folder = "NEW" + out.substr(3) + "\\";
      for (size_t at = 0; (at = log.find("REF\\", at)) != std::string::npos; at += folder.size()) {
        log.replace(at, 4, folder);
      }
      EXPECT_EQ(readWholeFile(logPath), log);
    }
  }
}

// What descriptors 0-2 of the shell running a script are, from `ls -l` of
// its /proc fd folder: "0 -> /dev/null" and so on, "-" for a closed one.
std::string standardDescriptorsIn(const std::string& listing) {
  std::string shown;
  for (const char* fd : {"0", "1", "2"}) {
    size_t at = listing.find(std::string(" ") + fd + " -> ");
    if (!shown.empty()) shown += ", ";
    if (at == std::string::npos) {
      shown += std::string(fd) + " -";
      continue;
    }
    size_t end = listing.find('\n', at);
    shown += listing.substr(at + 1, end - at - 1);
  }
  return shown;
}

// The return program a batch run hands over to gets the standard
// descriptors open as well, though the run was started with them closed:
// whatever it opens first does not become its standard error.
TEST_F(LogAndStreamsTest, ReturnProgramGetsTheStandardStreamsOpen) {
  addReturns("old");
  std::filesystem::create_directories(dir / "new");
  // The listing is taken while the shell has opened nothing but its pipe.
  dir.write("taxprog", "#!/bin/sh\nlisting=$(ls -l /proc/$$/fd)\nprintf '%s\\n' \"$listing\" > \"$ROLLFWD_RECORD\"\n");
  ASSERT_EQ(::chmod((dir / "taxprog").c_str(), 0755), 0);
  dir.write("RF.CTL", "  old\n  new\n  2SMITH\n  2JONES\n");
  Started run = start({"-XRF.CTL", "-Ytaxprog"}, dir.path, [] { closeFrom(0); },
                      {{"ROLLFWD_RECORD", dir / "record.txt"}});
  ASSERT_GT(run.pid, 0);
  bool timedOut;
  EXPECT_EQ(finish(run, timedOut), 0);
  EXPECT_TRUE(dir.has("new/SMITH.R93") && dir.has("new/JONES.R93"));
  EXPECT_FALSE(dir.has("RF.CTL"));
  EXPECT_EQ(standardDescriptorsIn(readWholeFile(dir / "record.txt")), "0 -> /dev/null, 1 -> /dev/null, 2 -> /dev/null")
      << readWholeFile(dir / "record.txt");
}

// ---------------------------------------------------------------------------
// A log whose reader goes away.

class BrokenLogTest : public LogAndStreamsTest {
 protected:
  // Runs with the log in a small pipe, of which the test reads `readFirst`
  // bytes and then closes its end, and keys from /dev/null.
  int runIntoBrokenPipe(const std::vector<std::string>& args, size_t readFirst, std::string& read,
                        const std::vector<std::pair<std::string, std::string>>& environment = {},
                        bool ignorePipeSignal = false) {
    int log[2];
    if (::pipe(log) != 0) return -1;
    // The smallest pipe: the log outgrows it after a hundred lines or so.
    EXPECT_GE(::fcntl(log[1], F_SETPIPE_SZ, 4096), 0);
    Started run = start(args, dir.path, [&] {
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open("/dev/null", O_WRONLY);
      if (in < 0 || out < 0 || ::dup2(in, 0) != 0 || ::dup2(out, 1) != 1 || ::dup2(log[1], 2) != 2) ::_exit(125);
      closeFrom(3);
    }, environment, ignorePipeSignal);
    ::close(log[1]);
    read.clear();
    while (read.size() < readFirst) {
      struct pollfd ready = {log[0], POLLIN, 0};
      if (::poll(&ready, 1, 20000) <= 0) break;
      char buffer[64];
      size_t want = std::min(sizeof buffer, readFirst - read.size());
      ssize_t n = ::read(log[0], buffer, want);
      if (n <= 0) break;
      read.append(buffer, static_cast<size_t>(n));
    }
    ::close(log[0]);
    bool timedOut;
    int status = finish(run, timedOut);
    EXPECT_FALSE(timedOut) << "the run did not end: it hangs on its log";
    return status;
  }
};

TEST_F(BrokenLogTest, LogReaderThatGoesAwayLeavesTheRunToEndAsUsual) {
  const int kCount = 400;
  addReturns("old", kCount);
  std::filesystem::create_directories(dir / "new");
  std::string read;
  int status = runIntoBrokenPipe({"-2", "-Aold", "-Cnew"}, 300, read);
  EXPECT_EQ(status, 0) << "141 is SIGPIPE";
  EXPECT_EQ(read.size(), 300u);
  EXPECT_EQ(read.rfind("\nVantrel(tm) Conversion Utility", 0), 0u) << read;
  EXPECT_EQ(filesIn(dir / "new").size(), static_cast<size_t>(kCount));
  // The last return decides the status, as when the log is read to its end.
  char last[16];
  std::snprintf(last, sizeof last, "old/R%04d.R92", kCount);
  ::chmod((dir / last).c_str(), 0444);  // read-only: not converted, status 7
  std::filesystem::remove_all(dir / "new");
  std::filesystem::create_directories(dir / "new");
  status = runIntoBrokenPipe({"-2", "-Aold", "-Cnew"}, 300, read);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(filesIn(dir / "new").size(), static_cast<size_t>(kCount - 1));
}

// A batch run reaches its end (the sync of the new folder, the deletion of
// the control file, the hand-over) whatever became of its log; the return
// program gets SIGPIPE as the run was given it, though the run ignores it.
TEST_F(BrokenLogTest, BatchRunWithABrokenLogHandsOverAndTheReturnProgramGetsSigpipeAsGiven) {
  const int kCount = 300;
  addReturns("old", kCount);
  std::filesystem::create_directories(dir / "new");
  // Records the signals it ignores (the SigIgn mask of /proc, in hex).
  dir.write("taxprog", "#!/bin/sh\nsed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > \"$ROLLFWD_RECORD\"\n");
  ASSERT_EQ(::chmod((dir / "taxprog").c_str(), 0755), 0);
  auto pipeIgnored = [&]() {
    std::string mask = readWholeFile(dir / "record.txt");
    EXPECT_FALSE(mask.empty()) << "the return program did not run";
    return (std::strtoull(mask.c_str(), nullptr, 16) & (1ull << (SIGPIPE - 1))) != 0;
  };
  for (bool givenIgnored : {false, true}) {
    SCOPED_TRACE(givenIgnored ? "SIGPIPE ignored by the parent" : "SIGPIPE at its default");
    std::string control = "  old\n  new\n";
    for (int n = 1; n <= kCount; ++n) {
      char line[16];
      std::snprintf(line, sizeof line, "  2R%04d\n", n);
      control += line;
    }
    dir.write("RF.CTL", control);
    std::filesystem::remove(dir / "record.txt");
    std::filesystem::remove_all(dir / "new");
    std::filesystem::create_directories(dir / "new");
    std::string read;
    int status = runIntoBrokenPipe({"-XRF.CTL", "-Ytaxprog"}, 100, read, {{"ROLLFWD_RECORD", dir / "record.txt"}},
                                   givenIgnored);
    EXPECT_EQ(status, 0) << "141 is SIGPIPE";  // the script's status
    EXPECT_FALSE(dir.has("RF.CTL"));
    EXPECT_EQ(filesIn(dir / "new").size(), static_cast<size_t>(kCount));
    EXPECT_EQ(pipeIgnored(), givenIgnored);
  }
}

// ---------------------------------------------------------------------------
// Control characters in the log.

// True when `text` holds no control character but line feeds.
bool onlyLineFeedsBelowBlank(const std::string& text, std::string& found) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n') || c == 0x7F) {
      char shown[8];
      std::snprintf(shown, sizeof shown, "0x%02X", c);
      found = shown;
      return false;
    }
  }
  return true;
}

TEST_F(LogAndStreamsTest, ControlCharactersInTheLogAreShownAsTheirGlyphs) {
  std::filesystem::create_directories(dir / "old");
  std::filesystem::create_directories(dir / "new");
  // Names the search finds (8.3, upper case): an escape sequence that
  // would turn a terminal red, and a carriage return that would draw the
  // rest of the line over its start.
  dir.write("old/A\x1b[31mB.R92", returnBytes("BROWN"));
  dir.write("old/C\rD.R92", returnBytes("SMITH"));
  ProgramRun run = plainRun({"-2", "-Aold", "-Cnew"});
  EXPECT_EQ(run.status, 8) << run.errors;  // names DOS cannot hold create nothing
  std::string found;
  EXPECT_TRUE(onlyLineFeedsBelowBlank(run.errors, found)) << found << " in the log:\n" << run.errors;
  EXPECT_NE(run.errors.find("NEW\\A\u2190[31mB.R93\n"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("NEW\\C\u266AD.R93\n"), std::string::npos) << run.errors;

  // An argument: a new name that sets the terminal's title and rings its
  // bell, shown in the message that refuses it.
  dir.write("old2/SMITH.R92", returnBytes("SMITH"));
  run = plainRun({"-2", "-Aold2", "-BSMITH", "-Dx\x1b]0;t\x07y", "-Cnew"});
  EXPECT_EQ(run.status, 8) << run.errors;
  EXPECT_TRUE(onlyLineFeedsBelowBlank(run.errors, found)) << found << " in the log:\n" << run.errors;
  EXPECT_NE(run.errors.find("NEW\\X\u2190]0;T\u2022Y.R93\n"), std::string::npos) << run.errors;

  // A control line of a batch run naming a return the search would find.
  dir.write("old/E\x1b[2JF.R92", returnBytes("DAVIS"));
  dir.write("RF.CTL", "  old\n  new\n  2E\x1b[2JF\n");
  run = plainRun({"-XRF.CTL", "-Y/bin/true"});
  EXPECT_EQ(run.status, 0) << run.errors;  // /bin/true's
  EXPECT_TRUE(onlyLineFeedsBelowBlank(run.errors, found)) << found << " in the log:\n" << run.errors;
  EXPECT_NE(run.errors.find("new\\E\u2190[2JF.R93\n"), std::string::npos) << run.errors;
}

// The ordinary log is written as it always was: the same bytes as the
// messages hold, code page 437 bytes included.
TEST_F(LogAndStreamsTest, OrdinaryLogIsUnchanged) {
  addReturns("old");
  std::filesystem::create_directories(dir / "new");
  ProgramRun run = plainRun({"-2", "-Aold", "-Cnew"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors,
            "\nVantrel(tm) Conversion Utility (1992 -> 1993)\nCarries 1992 return data into 1993 return files.\n\n"
            "Press any key when your 1992 data disk is ready......\n\n"
            "Converting... NEW\\BROWN.R93\nConverting... NEW\\DAVIS.R93\n"
            "Converting... NEW\\JONES.R93\nConverting... NEW\\SMITH.R93\n");
}

}  // namespace
}  // namespace rollfwd
