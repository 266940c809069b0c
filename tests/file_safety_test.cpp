// The user's files under a hostile or unlucky run of the built program: two
// runs at once into one folder, files planted at hidden names, runs killed
// part-way, permissions and owners of replaced returns, FIFOs and folders
// where returns are expected, bad levels on later control lines, names a DOS
// disk refuses, and a return program that cannot be started.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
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

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every entry of a folder by name: a file's bytes, a link as "-> target", a
// folder as "<dir>", anything else as "<other>".
std::map<std::string, std::string> snapshot(const std::string& folder) {
  // A std::map keeps the names sorted, so two snapshots can be compared with == whatever order the
  // directory is read in, and a walk over one visits the returns in name order.
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // The link test has to come first because is_regular_file and is_directory follow links.
    // Otherwise a link planted to victim.txt would be recorded as the victim's bytes, and a link
    // replaced by a copy of its target would look unchanged.
    if (entry.is_symlink()) {
      entries[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      entries[name] = readWholeFile(entry.path().string());
    } else if (entry.is_directory()) {
      entries[name] = "<dir>";
    } else {
      entries[name] = "<other>";
    }
  }
  return entries;
}

// Uses lstat, so a link gives its own mode and not its target's. The mask 07777 drops the file
// type and keeps the permission, set-id and sticky bits. A path that cannot be read gives a value
// with bits set above that mask, which no real result can equal.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : static_cast<mode_t>(-1);
}

std::string octal(mode_t mode) {
  // Modes are compared as text so that a failed check prints 0640 and not the decimal 416. Sixteen
  // characters also hold the eleven octal digits of modeOf's failure value.
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// The name after the last backslash of a shown path.
std::string lastPart(const std::string& path) {
  // Only the last backslash counts, so a whole message line works as well as a bare path:
  // "Converting: new\SMITH.R93" gives "SMITH.R93". Text with no backslash comes back unchanged.
  size_t cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// How a run is started: its arguments, its keys (none: standard input is
// /dev/null), its umask and extra environment.
struct Launch {
  // Not explicit, so a test can write {{"-2", "-Aold", "-Cnew"}, yesKeys(1)} where a Launch is
  // wanted. The umask and environment are not parameters; they keep their defaults unless the
  // caller sets them afterwards.
  Launch(std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt)
      : args(std::move(arguments)), keys(std::move(input)) {}
  std::vector<std::string> args;
  // An empty string is not the same as no value: "" gives the program an empty file as standard
  // input, while nullopt gives it /dev/null. The two-run test uses both.
  std::optional<std::string> keys;
  mode_t umask = 022;
  std::vector<std::pair<std::string, std::string>> environment;
};

// The program running in a child, as runProgram runs it (own session, no
// controlling terminal), with its standard streams in files named by `tag`
// under `io`, so that several can run at once. `beforeStart` runs in the
// test with the child's process number while the child waits just before
// it becomes the program.
class Child {
 public:
  // Forks a child that stops at once on a one-byte read from a pipe, the gate. The parent runs
  // beforeStart and then writes that byte, and the child sets itself up and calls execv. If the
  // pipe or the fork fails, pid_ stays -1, started() is false and wait() returns an untouched
  // ProgramRun.
  Child(const std::string& program, const Launch& launch, const std::string& directory, const std::string& io,
        const std::string& tag, const std::function<void(pid_t)>& beforeStart = {})
      : outPath_(io + "/" + tag + ".out"), errPath_(io + "/" + tag + ".err") {
    std::filesystem::create_directories(io);
    std::string inPath = launch.keys ? io + "/" + tag + ".in" : "/dev/null";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the keys are on disk before the fork.
    if (launch.keys) std::ofstream(inPath, std::ios::binary) << *launch.keys;
    int gate[2];
    if (::pipe(gate) != 0) return;
    // The clock starts before the fork, so both the limit in wait() and the elapsed time include
    // the start-up and whatever beforeStart does.
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(gate[1]);
      char go;
      // The child has just closed its own copy of the write end, so if the parent goes away
      // without writing, this read returns 0 and the child exits instead of waiting for good.
      if (::read(gate[0], &go, 1) != 1) ::_exit(126);
      ::setsid();
      ::umask(launch.umask);
      // An ignored signal stays ignored across execv. If the test was started with SIGINT or
      // SIGHUP ignored, the program would inherit that, and the runs meant to be interrupted would
      // carry on to their end.
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
      // The umask is already in force and the directory changes before the stream files are
      // opened. Under umask 077 those files are therefore made 0600 and not 0644, which their
      // owner can still read back.
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      int in = ::open(inPath.c_str(), O_RDONLY);
      int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Status 126 means the child could not be set up, and 127, below, that execv failed. Both
      // use _exit so that the forked copy of the test does not run exit handlers or flush buffered
      // output a second time.
      if (in < 0 || out < 0 || err < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      for (const auto& [name, value] : launch.environment) ::setenv(name.c_str(), value.c_str(), 1);
      // execv wants pointers to writable characters and a null pointer at the end of the list. The
      // copies must stay in scope until the call, because argv only points into them. The
      // program's own path serves as its argument zero.
      std::vector<std::string> copies = launch.args;
      std::string name = program;
      std::vector<char*> argv{name.data()};
      for (std::string& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(gate[0]);
    // The process number given here is still the program's after execv, so file names built from
    // it are the ones the run itself will form.
    if (pid_ > 0 && beforeStart) beforeStart(pid_);
    char go = 'g';
    ssize_t released = ::write(gate[1], &go, 1);
    (void)released;  // a child that never reads it ends with 126
    ::close(gate[1]);
  }
  // Covers a test that returns early, for example when an ASSERT fails between starting a child
  // and waiting for it: the child is killed and reaped. Once wait() has reaped it the number may
  // belong to another process, so nothing is sent.
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  void signal(int number) const { ::kill(pid_, number); }

  // Waits for the end; a child still running after `limit` is killed, and
  // `timedOut` says so.
  ProgramRun wait(milliseconds limit = milliseconds(20000)) {
    ProgramRun result;
    if (pid_ <= 0) return result;
    int wstatus = 0;
    // The deadline is counted from the start of the child, not from this call. When two children
    // are waited for one after the other, the second gets no extra time for the wait on the first.
    auto deadline = started_ + limit;
    // With WNOHANG, waitpid returns 0 as long as the child is running, so this loop polls every 2
    // ms until the child has ended or the deadline has passed.
    while (::waitpid(pid_, &wstatus, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        timedOut = true;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &wstatus, 0);
        break;
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
    reaped_ = true;
    elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started_);
    // A child ended by a signal gives 128 plus its number, as a shell reports it: SIGKILL is 9, so
    // a run killed here for passing its limit gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.output = readWholeFile(outPath_);
    result.errors = readWholeFile(errPath_);
    return result;
  }

  // Both this and elapsed are set by wait() and mean nothing before it returns.
  bool timedOut = false;
  milliseconds elapsed{0};

 private:
  std::string outPath_, errPath_;
  pid_t pid_ = -1;
  // Set once wait() has collected the child, which tells the destructor to leave the process
  // number alone.
  bool reaped_ = false;
  Clock::time_point started_;
};

// The "Cannot ..." messages shown, each with the line after it.
std::string failuresIn(const std::string& errors) {
  // Joins each message with its path, so "Cannot open 1993 tax return:" followed by
  // "NEW\SMITH.R93" becomes one line. An empty result means no line began with "Cannot", which is
  // what the tests compare against; the text of a failure then shows in the mismatch.
  std::string found;
  std::vector<std::string> lines = linesOf(errors);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("Cannot", 0) == 0) found += lines[i] + " " + (i + 1 < lines.size() ? lines[i + 1] : "") + "\n";
  }
  return found;
}

// "x" for the banner, then a Y for each of `count` questions.
std::string yesKeys(size_t count) { return std::string("x").append(count, 'Y'); }

// Gives each test a scratch folder of its own, with old and new folders, control files and copied
// programs side by side in it. Tests put returns in with addReturn or makeReturns, take reference
// bytes from convertAlone, run the program through rollfwd() or a Child, and then compare
// snapshots of the folders.
class FileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    // The stream files go into a folder of their own, so they do not turn up in the snapshots of
    // the old and new folders.
    std::filesystem::create_directories(dir / "io");
  }

  std::string rollfwdPath() const { return buildDirectory() + "/rollfwd"; }

  // A run past its limit is recorded as a failure but does not stop the test, which continues with
  // status 137 from the kill. The check on timedOut is what names the hang as the cause.
  ProgramRun rollfwd(const Launch& launch, milliseconds limit = milliseconds(20000)) {
    Child child(rollfwdPath(), withRecord(launch), dir.path, dir / "io", "run" + std::to_string(runs_++));
    ProgramRun run = child.wait(limit);
    if (child.timedOut) ADD_FAILURE() << "rollfwd did not end within " << limit.count() << " ms: it hangs";
    return run;
  }

  // The launch is taken by value, so the caller's own is unchanged. The tests read record.txt as
  // the sign of a hand-over: where the return program must not have run, they check that the file
  // is absent.
  Launch withRecord(Launch launch) const {
    launch.environment.emplace_back("ROLLFWD_RECORD", dir / "record.txt");
    return launch;
  }

  // textFile is looked up under the source directory and name under the scratch folder. The
  // ASSERTs return only from this helper, so after a failure the calling test still goes on.
  void addReturn(const std::string& textFile, const std::string& name, mode_t mode = 0644) {
    std::vector<uint8_t> bytes;
    std::string error;
    std::string text = readWholeFile(sourceDirectory() + "/" + textFile);
    ASSERT_FALSE(text.empty()) << textFile << " not found";
    ASSERT_TRUE(buildReturnFromText(text, bytes, error)) << error;
    dir.write(name, std::string(bytes.begin(), bytes.end()));
    // chmod sets the mode exactly, whereas a mode given when a file is created would lose the bits
    // in the test's own umask.
    ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
  }

  // `count` generated returns R0000001.R92 on in `folder`; false when the
  // generator is not built.
  bool makeReturns(const std::string& folder, int count, int seed) {
    std::string generator = buildDirectory() + "/bench/bench_make_returns";
    // A missing generator returns false without recording a failure, which lets the callers skip.
    // A generator that runs and fails is recorded as a failure by the EXPECT below.
    if (::access(generator.c_str(), X_OK) != 0) return false;
    std::filesystem::create_directories(dir / folder);
    ProgramRun run = runProgram(generator, {dir / folder, std::to_string(count), std::to_string(seed)}, dir.path);
    EXPECT_EQ(run.status, 0) << run.errors;
    return run.status == 0;
  }

  // What converting `oldFolder` alone at `level` into an empty folder gives.
  std::map<std::string, std::string> convertAlone(const std::string& oldFolder, const std::string& level,
                                                  const std::string& pattern = "") {
    // runs_ is read before rollfwd() raises it, so each reference folder gets a new number. The
    // folder starts empty, so the run has no existing return to ask about and needs no keys.
    std::string out = "ref-" + std::to_string(runs_);
    std::filesystem::create_directories(dir / out);
    Launch launch{{level, "-A" + oldFolder, "-C" + out}};
    if (!pattern.empty()) launch.args.push_back("-B" + pattern);
    ProgramRun run = rollfwd(launch);
    // The result is what the program itself writes in an undisturbed run, so it is only usable as
    // a reference if that run reported no failure.
    EXPECT_EQ(failuresIn(run.errors), "");
    auto files = snapshot(dir / out);
    // The bytes are already held in memory, so the folder can go and later runs do not find it
    // beside their own.
    std::filesystem::remove_all(dir / out);
    return files;
  }

  void copyReturnProgram(const std::string& name) {
    // copy_file carries the permissions over, so the copy can be executed; the test of a program
    // that cannot start has to remove those bits itself.
    std::filesystem::copy_file(buildDirectory() + "/return_recorder", dir / name);
  }

  TestDirectory dir;

 private:
  // Numbers the stream files of rollfwd() and the reference folders of convertAlone, so that runs
  // within one test do not overwrite each other's output.
  int runs_ = 0;
};

// ---------------------------------------------------------------------------
// Two runs at once into one folder.

TEST_F(FileSafetyTest, TwoRunsAtOnceLeaveEachNewReturnOneRunsWholeConversion) {
  // Both generated folders use the same 300 names with different contents, so the two runs compete
  // for each new file.
  const int kCount = 300;
  if (!makeReturns("a", kCount, 11) || !makeReturns("b", kCount, 12)) ROLLFWD_SKIP_UNLESS_CI("bench_make_returns is not built");
  std::filesystem::create_directories(dir / "new");
  std::map<std::string, std::map<std::string, std::string>> expected;  // "a-1" -> name -> bytes
  for (const char* old : {"a", "b"}) {
    for (const char* level : {"-1", "-2"}) {
      expected[std::string(old) + level] = convertAlone(old, level);
      ASSERT_EQ(expected[std::string(old) + level].size(), static_cast<size_t>(kCount));
    }
  }
  // The comparisons below tell the runs apart by bytes alone. If another seed or another level
  // gave the same conversions, a file written by the wrong run would pass unnoticed.
  ASSERT_NE(expected["a-2"], expected["b-2"]);
  ASSERT_NE(expected["a-2"], expected["a-1"]);

  enum class Before { kEmpty, kKeep, kThin };  // new folder emptied, kept, every third return removed
  enum class Keys { kNone, kEmpty, kYes };     // /dev/null, empty input, Y to every question
  struct Runner {
    const char* level;
    Keys keys;
  };
  struct Round {
    Before before;
    Runner a, b;  // a converts from a/, b from b/
  };
  // The order matters: kKeep and kThin work on what the round before left, so the first round
  // starts empty. In each kept or thinned round at least one run has a Y for every question, so
  // each name should be reported as converted by someone.
  const Round rounds[] = {
      {Before::kEmpty, {"-1", Keys::kNone}, {"-2", Keys::kNone}},
      {Before::kKeep, {"-2", Keys::kYes}, {"-1", Keys::kYes}},
      {Before::kThin, {"-1", Keys::kYes}, {"-2", Keys::kEmpty}},
      {Before::kEmpty, {"-2", Keys::kEmpty}, {"-2", Keys::kNone}},
      {Before::kKeep, {"-1", Keys::kNone}, {"-1", Keys::kYes}},
      {Before::kThin, {"-2", Keys::kYes}, {"-1", Keys::kYes}},
  };
  int roundNumber = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE("round " + std::to_string(roundNumber));
    if (round.before == Before::kEmpty) {
      std::filesystem::remove_all(dir / "new");
      std::filesystem::create_directories(dir / "new");
    } else if (round.before == Before::kThin) {
      int i = 0;
      // The loop walks a copy made by snapshot(), so deleting files does not disturb it. The
      // counter removes the first, fourth, seventh and so on: 100 of the 300 names are free again
      // and 200 are still taken.
      for (const auto& [name, bytes] : snapshot(dir / "new")) {
        if (i++ % 3 == 0) std::filesystem::remove(dir / ("new/" + name));
      }
    }
    auto launchOf = [&](const Runner& runner, const char* old) {
      Launch launch{{runner.level, std::string("-A") + old, "-Cnew"}};
      if (runner.keys == Keys::kEmpty) launch.keys = "";
      if (runner.keys == Keys::kYes) launch.keys = yesKeys(kCount);
      return launch;
    };
    std::string tag = "r" + std::to_string(roundNumber++);
    // Both children are started before either is waited for, which is what makes the runs overlap.
    // The tags, such as r0a and r0b, keep their stream files apart.
    Child a(rollfwdPath(), launchOf(round.a, "a"), dir.path, dir / "io", tag + "a");
    Child b(rollfwdPath(), launchOf(round.b, "b"), dir.path, dir / "io", tag + "b");
    ASSERT_TRUE(a.started() && b.started());
    ProgramRun runA = a.wait(), runB = b.wait();
    ASSERT_FALSE(a.timedOut || b.timedOut);
    EXPECT_EQ(failuresIn(runA.errors), "");
    EXPECT_EQ(failuresIn(runB.errors), "");

    // The returns each run says it converted.
    auto converted = [](const ProgramRun& run) {
      std::set<std::string> names;
      for (const std::string& line : linesOf(run.errors)) {
        if (line.rfind("Converting", 0) == 0) names.insert(lastPart(line));
      }
      return names;
    };
    std::set<std::string> byA = converted(runA), byB = converted(runB);
    const auto& expectA = expected[std::string("a") + round.a.level];
    const auto& expectB = expected[std::string("b") + round.b.level];
    auto files = snapshot(dir / "new");
    // With 300 names expected from either run, a higher count means a stray file such as a
    // leftover temporary one, and a lower count means a return that neither run wrote.
    EXPECT_EQ(files.size(), static_cast<size_t>(kCount)) << "a file other than the returns was left";
    int bad = 0;
    for (const auto& [name, bytes] : files) {
      // Stops after six reported names, so that one broken round does not print hundreds of
      // failures.
      if (bad > 5) break;
      if (expectA.count(name) == 0) {
        ++bad;
        ADD_FAILURE() << "left in the new folder: " << name;
        continue;
      }
      bool isA = bytes == expectA.at(name), isB = bytes == expectB.at(name);
      // If both runs report a name, the bytes of either are accepted, since whichever replaced the
      // file last wins. If only one reports it, the bytes must be that run's. A name reported by
      // neither is an error even when its bytes match.
      bool saidA = byA.count(name) > 0, saidB = byB.count(name) > 0;
      if (!isA && !isB) {
        ++bad;
        ADD_FAILURE() << name << " (" << bytes.size() << " bytes) is neither run's conversion";
      } else if ((saidA && !saidB && !isA) || (saidB && !saidA && !isB)) {
        ++bad;
        ADD_FAILURE() << name << ": the run that alone reported converting it did not write it";
      } else if (!saidA && !saidB) {
        ++bad;
        ADD_FAILURE() << name << ": no run reported converting it";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Runs at once on a host without a rename or a link that keeps a name.

// A loop image of exFAT mounted through FUSE at `mountPoint`, removed with
// its loop device when the object goes. `why` tells what failed.
class ExfatMount {
 public:
  ExfatMount(const std::string& image, const std::string& mountPoint) : mountPoint_(mountPoint) {
    if (::geteuid() != 0) {
      why = "a loop device needs root";
      return;
    }
    for (const char* program : {"mkfs.exfat", "mount.exfat-fuse", "losetup"}) {
      if (findProgram(program).empty()) {
        why = std::string(program) + " is not installed (exfatprogs, exfat-fuse)";
        return;
      }
    }
    std::filesystem::create_directories(mountPoint);
    loop_ = shellOutput("truncate -s 64M " + shellQuoted(image) + " && mkfs.exfat " + shellQuoted(image) +
                        " >/dev/null 2>&1 && losetup -f --show " + shellQuoted(image) + " 2>&1");
    while (!loop_.empty() && loop_.back() == '\n') loop_.pop_back();
    if (loop_.rfind("/dev/loop", 0) != 0) {
      why = "no loop device could be made: " + loop_;
      loop_.clear();
      return;
    }
    const std::string said = shellOutput("timeout 20 mount.exfat-fuse " + shellQuoted(loop_) + " " +
                                         shellQuoted(mountPoint) + " 2>&1 && echo mounted");
    mounted_ = said.find("mounted\n") != std::string::npos;
    if (!mounted_) why = "exFAT through FUSE cannot be mounted here: " + said;
  }
  ~ExfatMount() {
    if (mounted_) shellOutput("umount " + shellQuoted(mountPoint_) + " 2>&1");
    if (!loop_.empty()) shellOutput("losetup -d " + shellQuoted(loop_) + " 2>&1");
  }
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;
  bool mounted() const { return mounted_; }
  std::string why;

 private:
  std::string mountPoint_;
  std::string loop_;
  bool mounted_ = false;
};

class RunsAtOnceTest : public FileSafetyTest {
 protected:
  // `runs` runs at once from `old` into the empty folder `folder`, at
  // levels -1, -2, -1, ... in turn, answering N to every question, each
  // started as `prefix` (a program and its options) followed by rollfwd
  // and its arguments: every return is written by one run alone, the one
  // whose report says it converted it; the others say they skipped it.
  void expectEachReturnWrittenOnce(const std::string& old, const std::string& folder, int runs,
                                   const std::vector<std::string>& prefix) {
    std::map<std::string, std::map<std::string, std::string>> expected;  // level -> name -> bytes
    for (const char* level : {"-1", "-2"}) expected[level] = convertAlone(old, level);
    const size_t count = expected["-1"].size();
    ASSERT_GT(count, 0u);
    const std::string tag = "race" + std::to_string(rounds_++) + "-";
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < runs; ++i) {
      Launch launch{{}, "x" + std::string(count, 'N')};
      if (!prefix.empty()) launch.args.assign(prefix.begin() + 1, prefix.end());
      if (!prefix.empty()) launch.args.push_back(rollfwdPath());
      launch.args.insert(launch.args.end(), {i % 2 == 0 ? "-1" : "-2", "-A" + old, "-C" + folder,
                                             "--report=io/" + tag + std::to_string(i) + ".txt"});
      children.push_back(std::make_unique<Child>(prefix.empty() ? rollfwdPath() : prefix.front(), launch, dir.path,
                                                 dir / "io", tag + std::to_string(i)));
      ASSERT_TRUE(children.back()->started());
    }
    std::map<std::string, std::vector<int>> convertedBy;  // a new return's name -> the runs that converted it
    for (int i = 0; i < runs; ++i) {
      ProgramRun run = children[static_cast<size_t>(i)]->wait(milliseconds(60000));
      ASSERT_FALSE(children[static_cast<size_t>(i)]->timedOut) << "run " << i << " hangs";
      EXPECT_EQ(failuresIn(run.errors), "") << "run " << i;
      for (const std::string& line : linesOf(readWholeFile(dir / ("io/" + tag + std::to_string(i) + ".txt")))) {
        size_t colon = line.find(".R92: ");
        if (colon == std::string::npos) continue;
        if (line.find("skipped at the question") != std::string::npos) continue;
        convertedBy[line.substr(0, colon) + ".R93"].push_back(i);
      }
    }
    const auto files = snapshot(dir / folder);
    EXPECT_EQ(files.size(), count) << "a file other than the returns was left";
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name);
      const std::vector<int>& by = convertedBy[name];
      ASSERT_EQ(by.size(), 1u) << "written by " << by.size() << " runs";
      EXPECT_EQ(bytes, expected[by[0] % 2 == 0 ? "-1" : "-2"].at(name)) << "not the conversion of the run that wrote it";
    }
  }

  int rounds_ = 0;
};

// Runs at once into a folder on exFAT through FUSE, which has neither links
// nor a rename that keeps a name, every answer N: no return is written by
// two of them. In the first round strace holds each rename back, so that
// the runs' looks at a name and renames to it would meet if nothing kept
// them apart; the others run as they come.
TEST_F(RunsAtOnceTest, OnExfatThroughFuseNoReturnIsWrittenTwice) {
  ASSERT_TRUE(makeReturns("old", 40, 5)) << "bench_make_returns is not built";
  ExfatMount exfat(dir / "exfat.img", dir / "ex");
  if (!exfat.mounted()) ROLLFWD_SKIP_UNLESS_CI(exfat.why);
  const std::string strace = findProgram("strace");
  if (strace.empty()) ROLLFWD_SKIP_UNLESS_CI("strace is not installed");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string folder = "ex/n" + std::to_string(round);
    std::filesystem::create_directories(dir / folder);
    std::vector<std::string> prefix;
    if (round == 0) {
      prefix = {strace, "-f", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=renameat", "-e",
                "inject=renameat:delay_enter=20000"};
    }
    expectEachReturnWrittenOnce("old", folder, round == 0 ? 2 : 8, prefix);
  }
}

// The same road on any host, by strace's fault injection: no rename that
// keeps a name (EINVAL), no links (EPERM), and the rename that follows the
// look at the name held back, so that the runs' looks and renames would
// meet if nothing kept them apart.
TEST_F(RunsAtOnceTest, WithoutLinksOrARenameThatKeepsANameNoReturnIsWrittenTwice) {
  const std::string strace = findProgram("strace");
  if (strace.empty()) ROLLFWD_SKIP_UNLESS_CI("strace is not installed");
  for (const char* name : {"BROWN", "DAVIS", "JONES", "SMITH"}) {
    addReturn(std::string("samples/") + name + ".txt", std::string("old/") + name + ".R92");
  }
  std::filesystem::create_directories(dir / "new");
  expectEachReturnWrittenOnce("old", "new", 2,
                              {strace, "-f", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=renameat2,linkat,renameat",
                               "-e", "inject=renameat2:error=EINVAL", "-e", "inject=linkat:error=EPERM", "-e",
                               "inject=renameat:delay_enter=100000"});
}

// ---------------------------------------------------------------------------
// Files planted at hidden names in the new folder.

TEST_F(FileSafetyTest, FilesPlantedAtHiddenNamesAreNeitherFollowedNorTouched) {
  addReturn("samples/SMITH.txt", "old/SMITH.R92");
  addReturn("samples/JONES.txt", "old/JONES.R92");
  std::filesystem::create_directories(dir / "new");
  auto expected = convertAlone("old", "-2");
  ASSERT_EQ(expected.size(), 2u);

  dir.write("elsewhere/victim.txt", "THE VICTIM'S OWN BYTES\n");
  ASSERT_EQ(::chmod((dir / "elsewhere/victim.txt").c_str(), 0600), 0);
  const std::string victim = "../elsewhere/victim.txt";
  // The old fixed temporary names, a hidden return name and other hidden
  // names, as links to the victim and as ordinary files.
  ASSERT_EQ(::symlink(victim.c_str(), (dir / "new/.SMITH.TMP").c_str()), 0);
  dir.write("new/.JONES.TMP", "PLANTED FILE\n");
  ASSERT_EQ(::symlink(victim.c_str(), (dir / "new/.SMITH.R93").c_str()), 0);
  dir.write("new/.X", "ANOTHER PLANTED FILE\n");
  ASSERT_EQ(::symlink(victim.c_str(), (dir / "new/.JONES.R93").c_str()), 0);
  // JONES.R93 is replaced: its file is linked in at a hidden name first.
  dir.write("new/JONES.R93", "AN EXISTING 1993 RETURN\n");
  // The names this very run would pick first, planted once its process
  // number is known and before it starts.
  auto plantRunNames = [&](pid_t pid) {
    for (const char* name : {"SMITH", "JONES"}) {
      for (int count = 0; count < 6; ++count) {
        std::string text = hiddenNameStart(name, std::to_string(pid)) + std::to_string(count) + ".TMP";
        if (count % 2 == 0) {
          EXPECT_EQ(::symlink(victim.c_str(), (dir / (std::string("new/") + text)).c_str()), 0);
        } else {
          dir.write(std::string("new/") + text, "PLANTED AT A RUN'S OWN NAME\n");
        }
      }
    }
  };
  auto elsewhereBefore = snapshot(dir / "elsewhere");
  auto oldBefore = snapshot(dir / "old");
  // The banner's key, then Y to replace JONES.R93.
  Child child(rollfwdPath(), withRecord({{"-2", "-Aold", "-Cnew"}, std::string("xY")}), dir.path, dir / "io",
              "planted", plantRunNames);
  ProgramRun run = child.wait(milliseconds(5000));
  ASSERT_FALSE(child.timedOut);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(failuresIn(run.errors), "");

  EXPECT_EQ(snapshot(dir / "elsewhere"), elsewhereBefore);
  EXPECT_EQ(snapshot(dir / "old"), oldBefore);
  EXPECT_EQ(modeOf(dir / "elsewhere/victim.txt"), 0600u);
  auto after = snapshot(dir / "new");
  EXPECT_EQ(after["SMITH.R93"], expected["SMITH.R93"]);
  EXPECT_EQ(after["JONES.R93"], expected["JONES.R93"]);
  after.erase("SMITH.R93");
  after.erase("JONES.R93");
  EXPECT_EQ(after.size(), 5u + 12u) << "planted files gone or new hidden files left";
  for (const auto& [name, bytes] : after) {
    if (name == ".SMITH.TMP" || name == ".SMITH.R93" || name == ".JONES.R93") {
      EXPECT_EQ(bytes, "-> " + victim) << name;
    } else if (name == ".JONES.TMP") {
      EXPECT_EQ(bytes, "PLANTED FILE\n");
    } else if (name == ".X") {
      EXPECT_EQ(bytes, "ANOTHER PLANTED FILE\n");
    } else {
      EXPECT_TRUE(bytes == "-> " + victim || bytes == "PLANTED AT A RUN'S OWN NAME\n") << name << ": " << bytes;
    }
  }
}

// ---------------------------------------------------------------------------
// Runs ended part-way by a signal.

class InterruptedRunTest : public FileSafetyTest, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptedRunTest, LeavesEachReturnOldOrWholeAndTheOldFolderAsItWas) {
  const int signal = GetParam();
  const int kCount = 300;
  if (!makeReturns("old", kCount, 21)) ROLLFWD_SKIP_UNLESS_CI("bench_make_returns is not built");
  std::filesystem::create_directories(dir / "new");
  const auto oldFiles = snapshot(dir / "old");
  const auto complete = convertAlone("old", "-2");
  ASSERT_EQ(complete.size(), static_cast<size_t>(kCount));

  // Every third return already has a new file, which the keys replace.
  std::map<std::string, std::string> existing;
  for (const auto& [name, bytes] : complete) {
    // The seven digits after the R give the number: "R0000003.R93" gives 3, so it gets an existing
    // file, and 100 of the 300 names do. The name is part of the contents, so one return's old
    // file under another's name would be caught.
    if (std::stoi(name.substr(1, 7)) % 3 == 0) existing[name] = "AN EXISTING 1993 RETURN " + name;
  }
  auto reset = [&] {
    std::filesystem::remove_all(dir / "new");
    std::filesystem::create_directories(dir / "new");
    for (const auto& [name, bytes] : existing) dir.write("new/" + name, bytes);
  };
  // Holds 300 answers although only 100 names are taken, so the input cannot run out before the
  // questions do.
  const Launch launch = withRecord({{"-2", "-Aold", "-Cnew"}, yesKeys(kCount)});

  // One whole run: how long a run takes, and that it replaces every one.
  reset();
  Child whole(rollfwdPath(), launch, dir.path, dir / "io", "whole");
  ProgramRun wholeRun = whole.wait();
  ASSERT_EQ(wholeRun.status, 0) << wholeRun.errors.substr(0, 2000);
  ASSERT_EQ(snapshot(dir / "new"), complete);
  // The floor of 20 ms keeps the range of random delays usable when the whole run is very quick.
  const long runMs = std::max<long>(whole.elapsed.count(), 20);

  // Signals at random moments within a run's length; a run that ended
  // first shortens the window, so that most signals land mid-run.
  std::mt19937 random(static_cast<unsigned>(signal) * 7919u + 1u);
  // Each run that ends before its signal cuts the window by a third, so 90 ms becomes 60 and then
  // 40, down to no less than 5. Later signals therefore come earlier.
  long window = runMs;
  int killedMidRun = 0, leftovers = 0;
  const int kRounds = 12;
  // Tries up to 36 runs to get 12 that were cut short; rounds that ended before the signal do not
  // count towards the 12.
  for (int round = 0; round < 3 * kRounds && killedMidRun < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    reset();
    Child child(rollfwdPath(), launch, dir.path, dir / "io", "cut" + std::to_string(round));
    ASSERT_TRUE(child.started());
    std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<long>(0, window)(random)));
    // The child is not reaped before wait(), so its process number is still its own here, even if
    // it has already ended.
    child.signal(signal);
    ProgramRun run = child.wait();
    ASSERT_FALSE(child.timedOut);
    if (run.status == 0) {  // it ended before the signal came
      window = std::max<long>(window * 2 / 3, 5);
      continue;
    }
    // A run that dies of the signal and one that exits by itself with 128 plus its number look the
    // same here: SIGINT is 2, and both give 130.
    ASSERT_EQ(run.status, 128 + signal) << run.errors.substr(run.errors.size() > 2000 ? run.errors.size() - 2000 : 0);
    ++killedMidRun;

    for (const auto& [name, bytes] : snapshot(dir / "new")) {
      // SIGKILL cannot be caught, so the program gets no chance to clean up after it. With the
      // other three signals a .TMP file falls through to the checks below and fails, since no
      // finished return has such a name.
      if (name[0] == '.' && name.size() > 4 && name.substr(name.size() - 4) == ".TMP" && signal == SIGKILL) {
        ++leftovers;  // only SIGKILL may leave a temporary file
        std::filesystem::remove(dir / ("new/" + name));
        continue;
      }
      ASSERT_EQ(complete.count(name), 1u) << "left in the new folder: " << name;
      // Only a name that had an existing file may still hold old contents. For the other 200, a
      // file that is present must be the whole conversion.
      bool old = existing.count(name) > 0 && bytes == existing.at(name);
      ASSERT_TRUE(old || bytes == complete.at(name))
          << name << " holds " << bytes.size() << " bytes: neither the old file nor the whole conversion";
    }
    ASSERT_EQ(snapshot(dir / "old"), oldFiles) << "an old return changed";
  }
  EXPECT_EQ(killedMidRun, kRounds) << "too few runs were still going when the signal came";
  // These figures go into the test's XML report, to show how many runs were really cut short and
  // how long a whole one took.
  RecordProperty("killed_mid_run", killedMidRun);
  RecordProperty("temporary_files_left", leftovers);
  RecordProperty("whole_run_ms", static_cast<int>(runMs));
}

INSTANTIATE_TEST_SUITE_P(FileSafety, InterruptedRunTest, ::testing::Values(SIGKILL, SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // GoogleTest needs a different name for each parameter, made of
                           // letters, digits or underscores. SIGHUP takes the default, so another
                           // signal added to the list needs a case of its own or its name would
                           // clash.
                           switch (info.param) {
                             case SIGKILL: return std::string("Kill");
                             case SIGINT: return std::string("Interrupt");
                             case SIGTERM: return std::string("Terminate");
                             default: return std::string("HangUp");
                           }
                         });

// A run stopped by SIGINT, SIGTERM or SIGHUP at any moment ends its report,
// text and JSON, with a line saying what stopped it and the total so far:
// the total counts exactly the returns whose lines stand before it. The
// moments are random; the seed is printed (ROLLFWD_TEST_SEED replays one).
TEST_F(FileSafetyTest, StoppedRunEndsItsReportWithTheStopAndTheTotalSoFar) {
  const int kCount = 300;
  if (!makeReturns("old", kCount, 22)) ROLLFWD_SKIP_UNLESS_CI("bench_make_returns is not built");
  const Launch launch({"-2", "-Aold", "-Cnew", "--report=run.txt", "--report-json=run.json"}, yesKeys(kCount));
  auto reset = [&] {
    std::filesystem::remove_all(dir / "new");
    std::filesystem::create_directories(dir / "new");
    std::filesystem::remove(dir / "run.txt");
    std::filesystem::remove(dir / "run.json");
  };
  reset();
  Child whole(rollfwdPath(), launch, dir.path, dir / "io", "whole");
  ASSERT_EQ(whole.wait().status, 0);
  ASSERT_EQ(linesOf(readWholeFile(dir / "run.txt")).size(), kCount + 2u);
  const long runMs = std::max<long>(whole.elapsed.count(), 20);

  unsigned seed = std::random_device()();
  if (const char* given = std::getenv("ROLLFWD_TEST_SEED")) seed = static_cast<unsigned>(std::stoul(given));
  std::printf("seed %u (ROLLFWD_TEST_SEED=%u replays it)\n", seed, seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);

  struct Stop {
    int signal;
    const char* line;
    const char* json;
  };
  const Stop stops[] = {
      {SIGINT, "stopped by Ctrl-C (status 130)", R"({"stopped":"Ctrl-C","message":"stopped by Ctrl-C","status":130})"},
      {SIGTERM, "stopped by SIGTERM (status 143)",
       R"({"stopped":"SIGTERM","message":"stopped by SIGTERM","status":143})"},
      {SIGHUP, "stopped by SIGHUP (status 129)", R"({"stopped":"SIGHUP","message":"stopped by SIGHUP","status":129})"},
  };
  const int kRounds = 4;
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.line);
    long window = runMs;
    int midRun = 0;
    for (int round = 0; round < 4 * kRounds && midRun < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      reset();
      Child child(rollfwdPath(), launch, dir.path, dir / "io", "stop" + std::to_string(round));
      ASSERT_TRUE(child.started());
      std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<long>(0, window)(random)));
      child.signal(stop.signal);
      ProgramRun run = child.wait();
      ASSERT_FALSE(child.timedOut);
      const std::vector<std::string> text = linesOf(readWholeFile(dir / "run.txt"));
      // Ended first (or stopped after its total, syncing), or stopped before
      // its report began.
      const bool ended = run.status == 0 || (!text.empty() && text.back().rfind("total: 300 returns", 0) == 0);
      if (ended || text.empty()) {
        if (ended) window = std::max<long>(window * 2 / 3, 5);
        continue;
      }
      ASSERT_EQ(run.status, 128 + stop.signal);
      ++midRun;
      ASSERT_GE(text.size(), 3u) << readWholeFile(dir / "run.txt");
      EXPECT_EQ(text[0].rfind("conversion run ", 0), 0u) << text[0];
      EXPECT_EQ(text[text.size() - 2], stop.line);
      // Every return line before the stop is a conversion: the new folder
      // was empty and every key says yes.
      const size_t returns = text.size() - 3;
      const std::string count = std::to_string(returns);
      const std::string total =
          "total: " + count + (returns == 1 ? " return, " : " returns, ") + count + " converted, 0 not converted; ";
      EXPECT_EQ(text.back().substr(0, total.size()), total) << text.back();
      // Returns take their names a group at a time and their lines follow
      // the group's sync: a stop in between leaves that one group (1024
      // returns at the most) named and not yet reported.
      const size_t written = snapshot(dir / "new").size();
      EXPECT_GE(written, returns);
      EXPECT_LE(written - returns, 1024u) << written << " new returns";

      // The JSON report adds up on its own: a stop between the two reports'
      // lines for one return leaves that return in the text report alone.
      const std::vector<std::string> json = linesOf(readWholeFile(dir / "run.json"));
      if (json.empty() && text.size() == 3) continue;  // stopped between the two reports' first lines
      ASSERT_GE(json.size(), 3u);
      ASSERT_TRUE(json.size() == text.size() || json.size() + 1 == text.size()) << json.size();
      EXPECT_EQ(json[json.size() - 2], stop.json);
      const std::string jsonCount = std::to_string(json.size() - 3);
      const std::string jsonTotal = "{\"total\":true,\"returns\":" + jsonCount + ",\"converted\":" + jsonCount + ",";
      EXPECT_EQ(json.back().substr(0, jsonTotal.size()), jsonTotal) << json.back();
    }
    EXPECT_EQ(midRun, kRounds) << "too few runs were still going when the signal came";
  }
}

// ---------------------------------------------------------------------------
// Permissions and owners.

TEST_F(FileSafetyTest, ReplacedReturnsKeepTheirBitsWithinTheOldReturnsAndFreshOnesTakeTheOldReturnsLessTheUmask) {
  struct Case {
    const char* name;
    mode_t oldMode;
    std::optional<mode_t> existingMode;  // none: no new file yet
    mode_t umask;
    mode_t expected;
  };
  const Case cases[] = {
      {"P600", 0644, 0600, 022, 0600}, {"P640", 0644, 0640, 022, 0640}, {"P644", 0644, 0644, 022, 0644},
      {"P664", 0664, 0664, 022, 0664},  // wider than the umask allows: kept all the same
      {"P606", 0606, 0606, 077, 0606},  // kept even under a narrow umask
      {"WIDER666", 0600, 0666, 022, 0600},  // never wider than the old return
      {"WIDER604", 0640, 0604, 022, 0600},
      {"FRESH600", 0600, std::nullopt, 022, 0600}, {"FRESH664", 0664, std::nullopt, 027, 0640},
      {"FRESH666", 0666, std::nullopt, 022, 0644},
  };
  std::filesystem::create_directories(dir / "new");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addReturn("samples/SMITH.txt", std::string("old/") + c.name + ".R92", c.oldMode);
    auto expected = convertAlone("old", "-2", c.name);
    std::string target = dir / (std::string("new/") + c.name + ".R93");
    if (c.existingMode) {
      dir.write(std::string("new/") + c.name + ".R93", "AN EXISTING 1993 RETURN");
      ASSERT_EQ(::chmod(target.c_str(), *c.existingMode), 0);
    }
    Launch launch{{"-2", "-Aold", "-Cnew", std::string("-B") + c.name}, yesKeys(1)};
    launch.umask = c.umask;
    ProgramRun run = rollfwd(launch);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(readWholeFile(target), expected[std::string(c.name) + ".R93"]);
    EXPECT_EQ(octal(modeOf(target)), octal(c.expected));
  }
}

// A replacement grants no one more than the old return it comes from: the
// owner and group of the file it replaces are kept where they are the old
// return's, its bits never go past the old return's, and a group that the
// run cannot give it loses its bits. `as` runs the program as another user
// (empty: as the test).
struct OwnerCase {
  const char* name;
  Ownership old;       // the old return's
  Ownership existing;  // the file at the new return's name
  Ownership expected;
};

class ReplacedOwnersTest : public FileSafetyTest {
 protected:
  void expectOwners(const std::vector<OwnerCase>& cases, const std::vector<std::string>& as, uid_t folderOwner) {
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    std::filesystem::create_directories(dir / "new");
    ASSERT_EQ(::chown((dir / "new").c_str(), folderOwner, static_cast<gid_t>(-1)), 0);
    const std::string existing = "AN EXISTING 1993 RETURN";
    for (const OwnerCase& c : cases) {
      const std::string old = std::string("old/") + c.name + ".R92";
      const std::string target = std::string("new/") + c.name + ".R93";
      addReturn(std::string("samples/") + c.name + ".txt", old, c.old.mode);
      ASSERT_EQ(::chown((dir / old).c_str(), c.old.uid, c.old.gid), 0);
      dir.write(target, existing);
      ASSERT_EQ(::chown((dir / target).c_str(), c.existing.uid, c.existing.gid), 0);
      ASSERT_EQ(::chmod((dir / target).c_str(), c.existing.mode), 0);
    }
    Launch launch{as, yesKeys(cases.size())};
    if (!as.empty()) launch.args.push_back(rollfwdPath());
    launch.args.insert(launch.args.end(), {"-2", "-Aold", "-Cnew"});
    Child child(as.empty() ? rollfwdPath() : findProgram("setpriv"), launch, dir.path, dir / "io", "owners");
    ProgramRun run = child.wait();
    EXPECT_EQ(run.status, 0) << run.errors;
    for (const OwnerCase& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string target = dir / (std::string("new/") + c.name + ".R93");
      EXPECT_NE(readWholeFile(target), existing) << "not replaced";
      EXPECT_EQ(ownershipOf(target), c.expected);
    }
  }
};

TEST_F(ReplacedOwnersTest, AsRoot) {
  if (::geteuid() != 0) ROLLFWD_SKIP_UNLESS_CI("giving a file to another user needs root");
  expectOwners({
                   {"SMITH", {12345, 12345, 0600}, {12345, 12345, 0600}, {12345, 12345, 0600}},
                   // Root's own earlier conversion of another user's return.
                   {"JONES", {12345, 12346, 0640}, {0, 0, 0640}, {0, 0, 0640}},
                   // Planted by another user, open to all, over root's private return.
                   {"BROWN", {0, 0, 0600}, {12345, 12345, 0666}, {0, 0, 0600}},
                   // Another user's file in a group the old return does not have.
                   {"DAVIS", {12347, 12348, 0640}, {12345, 12349, 0664}, {0, 0, 0600}},
               },
               {}, 0);
}

TEST_F(ReplacedOwnersTest, AsAnotherUser) {
  if (::geteuid() != 0) ROLLFWD_SKIP_UNLESS_CI("running as another user needs root");
  if (findProgram("setpriv").empty()) ROLLFWD_SKIP_UNLESS_CI("setpriv is not installed");
  // The clerk, 23457, in group 23457 alone; 23458 is a group the clerk is
  // not in, and 12345 another user.
  expectOwners({
                   // The group of both cannot be given: it loses its bits.
                   {"SMITH", {23457, 23458, 0640}, {12345, 23458, 0644}, {23457, 23457, 0600}},
                   {"JONES", {23457, 23457, 0600}, {12345, 23457, 0666}, {23457, 23457, 0600}},
                   {"BROWN", {23457, 23457, 0640}, {12345, 23457, 0640}, {23457, 23457, 0640}},
               },
               {"--reuid=23457", "--regid=23457", "--clear-groups"}, 23457);
}

// ---------------------------------------------------------------------------
// Things other than files where returns and labels are expected. Each run is
// given 5 seconds: one that waits on a FIFO fails instead of hanging.

const milliseconds kShortLimit(5000);

TEST_F(FileSafetyTest, OldReturnsThatAreNotFilesAreRefusedAndTheBatchGoesOn) {
  addReturn("samples/SMITH.txt", "old/SMITH.R92");
  addReturn("samples/JONES.txt", "old/JONES.R92");
  std::filesystem::create_directories(dir / "new");
  ASSERT_EQ(::mkfifo((dir / "old/FIFO.R92").c_str(), 0644), 0);
  std::filesystem::create_directories(dir / "old/FOLDER.R92");
  // Reading /dev/zero never comes to an end, and opening a FIFO for reading waits for a writer. A
  // run that treated either as a return would hit the limit.
  ASSERT_EQ(::symlink("/dev/zero", (dir / "old/DEVICE.R92").c_str()), 0);
  copyReturnProgram("taxprog");
  for (const char* name : {"FIFO", "FOLDER", "DEVICE"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(dir / "new");
    std::filesystem::create_directories(dir / "new");
    // The odd entry stands between two good ones, so SMITH shows that the run worked before it and
    // JONES that it went on afterwards.
    dir.write("RF.CTL", std::string("  old\n  new\n  1SMITH\n  2") + name + "\n  1JONES\n");
    ProgramRun run = rollfwd({{"-XRF.CTL", "-Ytaxprog"}}, kShortLimit);
    EXPECT_EQ(run.status, 42) << run.errors;  // handed over
    EXPECT_NE(run.errors.find(std::string("Cannot open 1992 tax return:\nold\\") + name + ".R92\n"),
              std::string::npos)
        << run.errors;
    EXPECT_TRUE(dir.has("new/SMITH.R93"));
    EXPECT_TRUE(dir.has("new/JONES.R93")) << "the run did not go on";
    EXPECT_FALSE(dir.has(std::string("new/") + name + ".R93"));
  }
  // A batch run's status is the return program's, so the refused return's
  // own status does not show here. As the first return line, the search that starts the run does not see
  // it: the run ends as for a missing return.
  dir.write("RF.CTL", "  old\n  new\n  2FIFO\n  1JONES\n");
  ProgramRun run = rollfwd({{"-XRF.CTL", "-Ytaxprog"}}, kShortLimit);
  EXPECT_EQ(run.status, 6) << run.errors;
  EXPECT_EQ(run.errors, "1992 tax return file not found.\n");
}

// Returns too large for a return's positions (past 4 GiB) or for the
// memory the run may have are each that return's failure, and the run goes
// on; a huge file at a new return's name is replaced on a Y without being
// read. The files are sparse, and the run's memory is held at 2 GiB.
TEST_F(FileSafetyTest, HugeReturnsAreRefusedOneByOneAndHugeNewReturnsAreReplacedUnread) {
  addReturn("samples/SMITH.txt", "old/SMITH.R92");
  addReturn("samples/JONES.txt", "old/JONES.R92");
  std::filesystem::create_directories(dir / "new");
  const std::pair<const char*, off_t> sparse[] = {
      {"old/AAAA.R92", off_t{64} << 30}, {"old/BBBB.R92", off_t{3} << 30}, {"new/JONES.R93", off_t{6} << 30}};
  for (const auto& [name, size] : sparse) {
    dir.write(name, "");
    ASSERT_EQ(::truncate((dir / name).c_str(), size), 0) << name << ": " << std::strerror(errno);
  }
  copyReturnProgram("taxprog");
  // AddressSanitizer cannot start under a limit of the address space: its
  // own allocator is held to 1 GiB a call instead, and fails as the host
  // would.
#if defined(__SANITIZE_ADDRESS__)
  const char* limit = "";
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = (asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "") +
                                  "allocator_may_return_null=1:max_allocation_size_mb=1024";
#else
  const char* limit = "ulimit -v 2097152 && ";
#endif
  auto underLimit = [&](std::vector<std::string> args, const std::string& keys) {
    args.insert(args.begin(), {"-c", std::string(limit) + "exec \"$0\" \"$@\"", rollfwdPath()});
    Launch launch = withRecord(Launch{args, keys});
#if defined(__SANITIZE_ADDRESS__)
    launch.environment.emplace_back("ASAN_OPTIONS", asanOptions);
#endif
    Child child("/bin/sh", launch, dir.path, dir / "io", "huge" + std::to_string(args.size()));
    ProgramRun run = child.wait(kShortLimit);
    EXPECT_FALSE(child.timedOut) << "the run hangs";
#if defined(__SANITIZE_ADDRESS__)
    // Without the sanitizer's own warning of the allocation it refused.
    std::string errors;
    for (const std::string& line : linesOf(run.errors)) {
      if (line.rfind("==", 0) != 0) errors += line + "\n";
    }
    run.errors = errors;
#endif
    return run;
  };
  const std::string tooLarge = "Cannot open 1992 tax return:\nold\\AAAA.R92\nFile too large\n";
  const std::string noMemory = "Cannot open 1992 tax return:\nold\\BBBB.R92\nCannot allocate memory\n";

  dir.write("RF.CTL", "  old\n  new\n  1SMITH\n  2AAAA\n  2BBBB\n  1JONES\n");
  ProgramRun batch = underLimit({"-XRF.CTL", "-Ytaxprog"}, "Y");
  EXPECT_EQ(batch.status, 42) << batch.errors;  // handed over
  EXPECT_NE(batch.errors.find(tooLarge), std::string::npos) << batch.errors;
  EXPECT_NE(batch.errors.find(noMemory), std::string::npos) << batch.errors;
  EXPECT_TRUE(dir.has("new/SMITH.R93"));
  const std::string jones = convertAlone("old", "-1", "JONES")["JONES.R93"];
  ASSERT_EQ(std::filesystem::file_size(dir / "new/JONES.R93"), jones.size()) << "the huge new return was not replaced";
  EXPECT_EQ(readWholeFile(dir / "new/JONES.R93"), jones);
  EXPECT_FALSE(dir.has("new/AAAA.R93"));
  EXPECT_FALSE(dir.has("new/BBBB.R93"));

  ProgramRun alone = underLimit({"-2", "-Aold", "-Cnew", "-BAAAA"}, "x");
  EXPECT_EQ(alone.status, 7) << alone.errors;
  EXPECT_NE(alone.errors.find("Cannot open 1992 tax return:\nOLD\\AAAA.R92\nFile too large\n"), std::string::npos)
      << alone.errors;
}

TEST_F(FileSafetyTest, NewReturnNameHeldByANonFileIsRefusedWithoutTheQuestion) {
  addReturn("samples/SMITH.txt", "old/SMITH.R92");
  std::filesystem::create_directories(dir / "new");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
      {"folder", [](const std::string& path) { std::filesystem::create_directories(path); }},
      {"device", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "new");
    std::filesystem::create_directories(dir / "new");
    c.make(dir / "new/SMITH.R93");
    auto before = snapshot(dir / "new");
    // A Y is supplied although no question should come: if one were asked, the run would go on to
    // replace the entry, and the snapshot would show it.
    ProgramRun run = rollfwd({{"-2", "-Aold", "-Cnew", "-BSMITH"}, yesKeys(1)}, kShortLimit);
    EXPECT_EQ(run.status, 8) << run.errors;
    EXPECT_NE(run.errors.find("Cannot open 1993 tax return:\nNEW\\SMITH.R93\n"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("already exists"), std::string::npos) << "the question was asked:\n" << run.errors;
    EXPECT_EQ(snapshot(dir / "new"), before);
  }
}

// A reader of a FIFO, in a thread of the test. Opening without blocking
// and polling means it never waits longer than `limit` for a writer.
class FifoReader {
 public:
  // kDrain reads until the writer closes; kCloseAtOnce closes as soon as a
  // writer has opened.
  enum Mode { kDrain, kCloseAtOnce };
  // The thread is started in the body and not in the initialiser list, because done_ is declared
  // after thread_ and must be constructed before the thread uses it.
  FifoReader(std::string path, Mode mode, milliseconds limit) : path_(std::move(path)), mode_(mode) {
    thread_ = std::thread([this, mode, limit] { mode == kDrain ? drain(limit) : closeAtOnce(); });
  }
  ~FifoReader() { finish(); }
  // Ends the thread; a reader that closes at once and still waits for a
  // writer is let go by one that opens and closes.
  void finish() {
    // Tests call finish() before they look at the results and the destructor calls it again; after
    // the first join the thread is no longer joinable and the second call does nothing.
    if (!thread_.joinable()) return;
    if (mode_ == kCloseAtOnce && !done_) {
      // Opening for writing without blocking fails at once when no reader is there. If the thread
      // is still waiting in its own open, this lets it through, so the join below can return.
      int release = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (release >= 0) ::close(release);
    }
    thread_.join();
  }
  // The thread fills this and sawEnd without a lock, so read them only after finish() has joined
  // it.
  std::string bytes;
  bool sawEnd = false;

 private:
  void drain(milliseconds limit) {
    // Without O_NONBLOCK this open would wait for a writer, and the limit would never be looked at
    // if the program did not open the FIFO.
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    auto deadline = Clock::now() + limit;
    char buffer[65536];
    while (fd >= 0) {
      long left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the time left is worked out
      // again. On Linux, poll does not report a hang-up before a writer has first connected, so a
      // read of 0 bytes below means that a writer came and closed.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
      if (n == 0) {
        sawEnd = true;
        break;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    if (fd >= 0) ::close(fd);
    done_ = true;
  }
  void closeAtOnce() {
    int fd = ::open(path_.c_str(), O_RDONLY);  // waits for the writer
    done_ = true;
    if (fd >= 0) ::close(fd);
  }
  std::string path_;
  Mode mode_;
  std::thread thread_;
  // Atomic because finish() reads it from the test's thread while the reader thread may be setting
  // it.
  std::atomic<bool> done_{false};
};

TEST_F(FileSafetyTest, LabelsToAFifoReachTheReaderOrTheRunSaysTheyCouldNot) {
  addReturn("tests/data/labels_form1.txt", "lab/SMITH.R93");
  copyReturnProgram("taxprog");
  // Two hundred returns, fifty copies each: far more than a pipe holds.
  auto control = [](const std::string& output) {
    std::string text = "  lab\nxL0106350099000050\n  " + output + "\n";
    for (int i = 0; i < 200; ++i) text += "  9SMITH\n";
    return text;
  };
  // The first run writes to an ordinary file, and its labels, status and messages are the
  // reference for the run whose reader takes everything.
  dir.write("RF.CTL", control("LABELS.TXT"));
  ProgramRun toFile = rollfwd({{"-XRF.CTL", "-Ytaxprog"}}, kShortLimit);
  ASSERT_EQ(toFile.status, 42) << toFile.errors.substr(0, 500);
  std::string labels = readWholeFile(dir / "LABELS.TXT");
  // A Linux pipe holds 65536 bytes by default, so more than a million force the program to wait
  // for its reader many times, and a reader that leaves cannot go unnoticed.
  ASSERT_GT(labels.size(), 1000000u);

  ASSERT_EQ(::mkfifo((dir / "LABELS.FIF").c_str(), 0644), 0);
  {
    SCOPED_TRACE("a reader that reads everything");
    // A batch run removes its control file, so it is written again before each run.
    dir.write("RF.CTL", control("LABELS.FIF"));
    FifoReader reader(dir / "LABELS.FIF", FifoReader::kDrain, kShortLimit);
    ProgramRun run = rollfwd({{"-XRF.CTL", "-Ytaxprog"}}, kShortLimit);
    reader.finish();
    EXPECT_EQ(run.status, toFile.status);
    EXPECT_EQ(run.errors, toFile.errors);
    // Seeing the end means the reader stopped because the writer closed and not because its time
    // ran out.
    EXPECT_TRUE(reader.sawEnd);
    EXPECT_EQ(reader.bytes.size(), labels.size());
    EXPECT_TRUE(reader.bytes == labels) << "the labels that reached the reader differ";
  }
  {
    SCOPED_TRACE("a reader that closes at once");
    // The earlier runs handed over, so a record left from them would make the last check of this
    // block fail.
    std::filesystem::remove(dir / "record.txt");
    dir.write("RF.CTL", control("LABELS.FIF"));
    FifoReader reader(dir / "LABELS.FIF", FifoReader::kCloseAtOnce, kShortLimit);
    ProgramRun run = rollfwd({{"-XRF.CTL", "-Ytaxprog"}}, kShortLimit);
    reader.finish();
    EXPECT_EQ(run.status, 3) << run.errors.substr(run.errors.size() > 500 ? run.errors.size() - 500 : 0);
    EXPECT_NE(run.errors.find("Cannot write LABELS file\n"), std::string::npos);
    EXPECT_NE(run.errors.find("abnormal program termination"), std::string::npos);
    EXPECT_FALSE(dir.has("record.txt")) << "handed over after losing the labels";
  }
}

// ---------------------------------------------------------------------------
// Control lines and names that convert nothing.

TEST_F(FileSafetyTest, LaterControlLineWithABadLevelConvertsNothingAndTheRunGoesOn) {
  addReturn("samples/SMITH.txt", "old/SMITH.R92");
  addReturn("samples/JONES.txt", "old/JONES.R92");
  addReturn("samples/DAVIS.txt", "old/DAVIS.R92");
  addReturn("samples/BROWN.txt", "old/BROWN.R92");
  std::filesystem::create_directories(dir / "new");
  copyReturnProgram("taxprog");
  auto brown = convertAlone("old", "-1", "BROWN");
  for (char level : {'0', '3', ' ', 'x'}) {
    SCOPED_TRACE(std::string("level '") + level + "'");
    std::filesystem::remove_all(dir / "new");
    std::filesystem::remove(dir / "record.txt");
    // JONES has a new return already and DAVIS has none, so the two bad lines show both that an
    // existing file is kept and that no new one is made.
    dir.write("new/JONES.R93", "AN EXISTING 1993 RETURN");
    dir.write("RF.CTL", std::string("  old\n  new\n  2SMITH\n  ") + level + "JONES\n  " + level + "DAVIS\n  1BROWN\n");
    ProgramRun run = rollfwd({{"-XRF.CTL", "-Ytaxprog"}, "YYYY"}, kShortLimit);
    EXPECT_EQ(run.status, 42) << run.errors;
    // The whole output is compared and not searched, which also shows the order of the messages
    // and that no overwrite question was asked about JONES.
    EXPECT_EQ(run.errors,
              "Converting: new\\SMITH.R93\n"
              "Invalid conversion option. Must be -1 or -2\nold\\JONES.R92\n"
              "Invalid conversion option. Must be -1 or -2\nold\\DAVIS.R92\n"
              "Converting: new\\BROWN.R93\n");
    EXPECT_EQ(readWholeFile(dir / "new/JONES.R93"), "AN EXISTING 1993 RETURN");
    EXPECT_FALSE(dir.has("new/DAVIS.R93"));
    EXPECT_EQ(readWholeFile(dir / "new/BROWN.R93"), brown["BROWN.R93"]);
    EXPECT_EQ(snapshot(dir / "new").size(), 3u);
  }
}

TEST_F(FileSafetyTest, NewNamesADosDiskRefusesCreateNothing) {
  addReturn("samples/SMITH.txt", "old/SMITH.R92");
  // The literal with \x01 is split in two because a hexadecimal escape takes as many digits as
  // follow it: written together, \x01B would be the single character 0x1B.
  for (const std::string name : {"x*", "A?B", "A:EVIL", "A\"B", "A<B", "A>B", "A|B", "A\x01" "B", ".R93"}) {
    SCOPED_TRACE("-D" + name);
    std::filesystem::remove_all(dir / "new");
    std::filesystem::create_directories(dir / "new");
    ProgramRun run = rollfwd({{"-2", "-Aold", "-Cnew", "-BSMITH", "-D" + name}, yesKeys(1)}, kShortLimit);
    EXPECT_EQ(run.status, 8) << run.errors;
    EXPECT_NE(run.errors.find("Cannot open 1993 tax return:\nNEW\\"), std::string::npos) << run.errors;
    EXPECT_TRUE(snapshot(dir / "new").empty()) << "a file was created";
  }
}

// ---------------------------------------------------------------------------
// A return program that cannot be started.

TEST_F(FileSafetyTest, ReturnProgramThatCannotStartIsRefusedBeforeTheFirstReturn) {
  addReturn("samples/SMITH.txt", "old/SMITH.R92");
  std::filesystem::create_directories(dir / "new");
  std::filesystem::create_directories(dir / "adir");
  copyReturnProgram("noexec");
  ASSERT_EQ(::chmod((dir / "noexec").c_str(), 0644), 0);
  struct Case {
    std::string program;
    int error;
  };
  const Case cases[] = {
      {"NOPROG", ENOENT},
      {"ADIR", EACCES},
      {"NOEXEC", EACCES},
      {"/dev/null", EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    dir.write("RF.CTL", "  old\n  new\n  1SMITH\n");
    ProgramRun run = rollfwd({{"-XRF.CTL", "-Y" + c.program}}, kShortLimit);
    EXPECT_EQ(run.status, 255);
    std::vector<std::string> lines = linesOf(run.errors);
    ASSERT_GE(lines.size(), 3u) << run.errors;
    EXPECT_EQ(lines[lines.size() - 3], "Cannot start return program:");
    EXPECT_TRUE(strcasecmp(lines[lines.size() - 2].c_str(), c.program.c_str()) == 0) << lines[lines.size() - 2];
    EXPECT_EQ(lines[lines.size() - 1], std::strerror(c.error));
    // Found before the first return: nothing converted, the control file
    // kept for the main tax program.
    EXPECT_TRUE(dir.has("RF.CTL"));
    EXPECT_FALSE(dir.has("new/SMITH.R93"));
    EXPECT_FALSE(dir.has("record.txt"));
  }
}

}  // namespace
}  // namespace rollfwd
