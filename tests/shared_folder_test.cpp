// The user's folders while others work in them too: a new return's name
// written by another process while the run waits or writes (on an overlay
// straight into its upper folder, past the overlay, as another desk writes
// on a network share), the folders swapped for links mid-run, and a run
// killed while it writes its first return.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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

const milliseconds kRunLimit(30000);
const milliseconds kWaitLimit(10000);

// Every entry of a folder by name: a file's bytes, anything else as "<other>".
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    entries[name] = !entry.is_symlink() && entry.is_regular_file() ? readWholeFile(entry.path().string()) : "<other>";
  }
  return entries;
}

std::string namesIn(const std::map<std::string, std::string>& entries) {
  std::string names;
  for (const auto& [name, bytes] : entries) names += " " + name;
  return names.empty() ? " (none)" : names;
}

// How a folder's entries differ from those expected, a line each; empty
// when they are the same.
std::string differences(const std::map<std::string, std::string>& actual,
                        const std::map<std::string, std::string>& expected) {
  std::string found;
  for (const auto& [name, bytes] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      found += name + ": missing\n";
    } else if (it->second != bytes) {
      found += name + ": " + std::to_string(it->second.size()) + " bytes, not the " + std::to_string(bytes.size()) +
               " expected\n";
    }
  }
  for (const auto& [name, bytes] : actual) {
    if (expected.count(name) == 0) found += name + ": left in the folder\n";
  }
  return found;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the log asks whether to write over the new return `name`: the
// question's first line, with the path at its end or on the next line.
bool askedAbout(const std::string& errors, const std::string& name) {
  const std::string question = "A 1993 tax return already exists named:";
  std::vector<std::string> lines = linesOf(errors);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(question, 0) != 0) continue;
    if (endsWith(lines[i], "\\" + name)) return true;
    if (lines[i] == question && i + 1 < lines.size() && endsWith(lines[i + 1], "\\" + name)) return true;
  }
  return false;
}

// A file system mounted for one case and lazily unmounted when the case
// ends, also when it fails part-way.
class Mount {
 public:
  Mount(const std::string& target, const char* type, const std::string& options) : target_(target) {
    std::filesystem::create_directories(target);
    mounted_ = ::mount(type, target.c_str(), type, 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::string("cannot mount ") + type + ": " + std::strerror(errno);
  }
  ~Mount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string target_;
  bool mounted_ = false;
  std::string error_;
};

enum class Host { kTmpfs, kOverlay, kPlain };

std::string hostName(Host host) {
  switch (host) {
    case Host::kTmpfs: return "Tmpfs";
    case Host::kOverlay: return "Overlay";
    default: return "TmpFolder";
  }
}

// A new returns folder on `host`. `behind` is where another process writes
// into it: the folder itself, or on the overlay its upper folder, past the
// overlay, which then has no change of its own to tell of.
struct NewFolder {
  std::string path;
  std::string behind;
  std::vector<std::unique_ptr<Mount>> mounts;  // unmounted last first
  ~NewFolder() {
    while (!mounts.empty()) mounts.pop_back();
  }
};

// False with `why` when `host` cannot be mounted here.
bool makeNewFolder(const std::string& path, const std::string& scratch, Host host, NewFolder& folder,
                   std::string& why) {
  folder.path = folder.behind = path;
  std::filesystem::create_directories(path);
  if (host == Host::kPlain) return true;
  if (host == Host::kTmpfs) {
    folder.mounts.push_back(std::make_unique<Mount>(path, "tmpfs", "size=4m,mode=0755"));
  } else {
    folder.mounts.push_back(std::make_unique<Mount>(scratch, "tmpfs", "size=4m"));
    if (folder.mounts.back()->mounted()) {
      for (const char* part : {"lower", "upper", "work"}) std::filesystem::create_directories(scratch + "/" + part);
      folder.behind = scratch + "/upper";
      std::string layers =
          "lowerdir=" + scratch + "/lower,upperdir=" + folder.behind + ",workdir=" + scratch + "/work";
      folder.mounts.push_back(std::make_unique<Mount>(path, "overlay", layers));
    }
  }
  if (folder.mounts.back()->mounted()) return true;
  why = folder.mounts.back()->error() + " (needs root and mount rights)";
  return false;
}

// Writes all of `bytes` into the descriptor; a reader that has gone makes
// it fail with EPIPE instead of ending the test with SIGPIPE.
bool writeKeys(int fd, const std::string& bytes) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  struct timespec noWait = {0, 0};
  while (sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

// A program run in a new session without a controlling terminal, in
// `directory`, its keys through a pipe the test holds and its output in
// files under `io`. Everything in its session is killed when it is not
// waited for.
class Session {
 public:
  Session(const std::vector<std::string>& argv, const std::string& directory, const std::string& io,
          const std::string& tag)
      : outPath_(io + "/" + tag + ".out"), errPath_(io + "/" + tag + ".err") {
    std::filesystem::create_directories(io);
    int keys[2];
    if (::pipe2(keys, O_CLOEXEC) != 0) return;
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0) ::_exit(126);
      ::dup2(keys[0], 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<std::string> copies = argv;
      std::vector<char*> pointers;
      for (std::string& a : copies) pointers.push_back(a.data());
      pointers.push_back(nullptr);
      ::execv(pointers[0], pointers.data());
      ::_exit(127);
    }
    ::close(keys[0]);
    keys_ = keys[1];
  }
  ~Session() {
    closeKeys();
    if (pid_ > 0 && !reaped_) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pid_t pid() const { return pid_; }
  bool send(const std::string& keys) const { return keys_ >= 0 && writeKeys(keys_, keys); }
  // The end of input: every further question is answered with a skip.
  void closeKeys() {
    if (keys_ >= 0) ::close(keys_);
    keys_ = -1;
  }
  std::string errors() const { return readWholeFile(errPath_); }

  // Polls the log until `seen` holds for it; false after `limit`.
  bool waitForLog(const std::function<bool(const std::string&)>& seen, milliseconds limit = kWaitLimit) const {
    for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
      if (seen(errors())) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return seen(errors());
  }

  // Waits for the end; one still running after `limit` is killed with its
  // session, and `timedOut` says so.
  ProgramRun wait(milliseconds limit = kRunLimit) {
    ProgramRun result;
    if (pid_ <= 0) return result;
    int wstatus = 0;
    auto deadline = started_ + limit;
    while (::waitpid(pid_, &wstatus, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        timedOut = true;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &wstatus, 0);
        break;
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
    reaped_ = true;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.output = readWholeFile(outPath_);
    result.errors = errors();
    return result;
  }

  bool timedOut = false;

 private:
  std::string outPath_, errPath_;
  pid_t pid_ = -1;
  int keys_ = -1;
  bool reaped_ = false;
  Clock::time_point started_;
};

// Each write the traced program makes is held at its start for this long,
// which gives the test a fixed moment to act in while the program stands
// still at a write of a return.
const char kHoldWrites[] = "inject=write,pwrite64,writev,pwritev,pwritev2:delay_enter=250000";

// The process of `program` that strace started, once it runs that
// program: strace tries the kernel's tracing in short-lived children of
// its own first.
pid_t traceeOf(pid_t strace, const std::string& program, milliseconds limit = kWaitLimit) {
  const std::string children = "/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children";
  const std::string wanted = std::filesystem::canonical(program).string();
  for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    std::istringstream in(readWholeFile(children));
    for (pid_t pid = 0; in >> pid;) {
      std::error_code error;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == wanted) return pid;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  return -1;
}

bool isWriteCall(long number) {
  return number == SYS_write || number == SYS_pwrite64 || number == SYS_writev || number == SYS_pwritev ||
         number == SYS_pwritev2;
}

// Waits until `tracee` stands at a write into a file in `folder` that is
// none of `seen`, and adds it there: "/proc/.../fd" names the file the
// descriptor is open on, whether it has a name yet or not
// ("folder/#123 (deleted)"). False after `limit` or when the tracee ended.
bool waitForWriteInto(pid_t tracee, const std::string& folder, std::set<std::string>& seen,
                      milliseconds limit = kWaitLimit) {
  const std::string proc = "/proc/" + std::to_string(tracee);
  const std::string prefix = std::filesystem::canonical(folder).string() + "/";
  for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    std::istringstream call(readWholeFile(proc + "/syscall"));
    long number = -1;
    std::string fd;
    if (call >> number >> fd && isWriteCall(number)) {
      std::error_code error;
      std::string link = proc + "/fd/" + std::to_string(std::stol(fd, nullptr, 16));
      std::string file = std::filesystem::read_symlink(link, error);
      if (!error && file.rfind(prefix, 0) == 0 && seen.insert(file).second) return true;
    }
    if (::access(proc.c_str(), F_OK) != 0) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path.empty()); }

  std::string rollfwdPath() const { return buildDirectory() + "/rollfwd"; }

  void addReturn(const std::string& textFile, const std::string& name) {
    std::vector<uint8_t> bytes;
    std::string error;
    std::string text = readWholeFile(sourceDirectory() + "/" + textFile);
    ASSERT_FALSE(text.empty()) << textFile << " not found";
    ASSERT_TRUE(buildReturnFromText(text, bytes, error)) << error;
    dir.write(name, std::string(bytes.begin(), bytes.end()));
  }

  // What converting `oldFolder` at level 2 into an empty folder gives.
  std::map<std::string, std::string> convertAlone(const std::string& oldFolder) {
    std::string out = "ref" + std::to_string(runs_++);
    std::filesystem::create_directories(dir / out);
    ProgramRun run = runProgram(rollfwdPath(), {"-2", "-A" + oldFolder, "-C" + out}, dir.path, "x");
    EXPECT_EQ(run.status, 0) << run.errors;
    auto files = snapshot(dir / out);
    std::filesystem::remove_all(dir / out);
    return files;
  }

  // rollfwd -2 from old/ into `newFolder`, under strace when `held`.
  std::unique_ptr<Session> start(const std::string& newFolder, bool held) {
    std::vector<std::string> argv;
    if (held) {
      // LeakSanitizer cannot stop a process that strace already traces.
      const char* asan = std::getenv("ASAN_OPTIONS");
      std::string options = asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "";
      argv = {strace_, "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=" + options + "detect_leaks=0", "-e",
              kHoldWrites};
    }
    for (const std::string& a : {rollfwdPath(), std::string("-2"), std::string("-Aold"), "-C" + newFolder}) {
      argv.push_back(a);
    }
    return std::make_unique<Session>(argv, dir.path, dir / "io", "run" + std::to_string(runs_++));
  }

  // False when strace is missing or cannot trace here.
  bool haveStrace() {
    strace_ = findProgram("strace");
    return !strace_.empty() && runProgram(strace_, {"-f", "-o", "/dev/null", "/bin/true"}, dir.path).status == 0;
  }

  TestDirectory dir;
  std::string strace_;

 private:
  int runs_ = 0;
};

class SharedFolderHostTest : public SharedFolderTest, public ::testing::WithParamInterface<Host> {};

// ---------------------------------------------------------------------------
// A new return's name written by another process meanwhile.

using NameWrittenMeanwhileTest = SharedFolderHostTest;

TEST_P(NameWrittenMeanwhileTest, IsAskedAboutAndOnlyYReplacesIt) {
  const Host host = GetParam();
  if (!haveStrace()) ROLLFWD_SKIP_UNLESS_CI("strace is not installed or cannot trace here");
  addReturn("samples/SMITH.txt", "old/A.R92");
  addReturn("samples/JONES.txt", "old/B.R92");
  const auto converted = convertAlone("old");
  ASSERT_EQ(converted.size(), 2u);
  const std::string existing = "AN EXISTING 1993 RETURN\n";
  const std::string planted = "WRITTEN BY ANOTHER DESK\n";

  enum class Moment {
    kAtQuestion,      // while the run waits at the question for A.R93, which exists
    kWritingEarlier,  // while it writes A.R93, fresh: its listing of the folder goes stale
    kWritingThis,     // while it writes B.R93 itself, having found the name free
  };
  struct Case {
    const char* what;
    Moment moment;
    const char* answer;  // the key for B.R93
  };
  const Case cases[] = {
      {"at A's question, n", Moment::kAtQuestion, "n"},
      {"at A's question, Y", Moment::kAtQuestion, "Y"},
      {"while A is written, n", Moment::kWritingEarlier, "n"},
      {"while A is written, Y", Moment::kWritingEarlier, "Y"},
      {"while B is written, n", Moment::kWritingThis, "n"},
      {"while B is written, Y", Moment::kWritingThis, "Y"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An overlay remembers a name it looked up and found free: once the
    // name is written past it, the overlay refuses a link or rename there
    // with ESTALE (it leaves changes under it undefined), so this moment
    // says nothing about the program there.
    if (host == Host::kOverlay && c.moment == Moment::kWritingThis) continue;
    const bool held = c.moment != Moment::kAtQuestion;
    const std::string tag = std::to_string(number++);
    NewFolder folder;
    std::string why;
    if (!makeNewFolder(dir / ("new" + tag), dir / ("fs" + tag), host, folder, why)) ROLLFWD_SKIP_UNLESS_CI(why);
    auto plant = [&] { std::ofstream(folder.behind + "/B.R93", std::ios::binary) << planted; };
    if (c.moment == Moment::kAtQuestion) dir.write("new" + tag + "/A.R93", existing);

    std::unique_ptr<Session> run = start("new" + tag, held);
    ASSERT_TRUE(run->send("x"));  // the banner's key
    if (c.moment == Moment::kAtQuestion) {
      ASSERT_TRUE(run->waitForLog([](const std::string& log) { return askedAbout(log, "A.R93"); }))
          << "no question for A.R93:\n" << run->errors();
      plant();
      ASSERT_TRUE(run->send(std::string("n") + c.answer));
    } else {
      ASSERT_TRUE(run->send(c.answer));
      pid_t tracee = traceeOf(run->pid(), rollfwdPath());
      ASSERT_GT(tracee, 0);
      std::set<std::string> written;
      ASSERT_TRUE(waitForWriteInto(tracee, folder.path, written)) << "A.R93 was never written:\n" << run->errors();
      if (c.moment == Moment::kWritingThis) {
        ASSERT_TRUE(waitForWriteInto(tracee, folder.path, written)) << "B.R93 was never written:\n" << run->errors();
      }
      plant();
    }
    run->closeKeys();
    ProgramRun result = run->wait();
    ASSERT_FALSE(run->timedOut) << "rollfwd hangs:\n" << result.errors;

    const bool yes = std::string(c.answer) == "Y";
    EXPECT_TRUE(askedAbout(result.errors, "B.R93")) << "not asked about B.R93:\n" << result.errors;
    EXPECT_EQ(result.status, yes ? 0 : 8) << result.errors;
    std::map<std::string, std::string> expected = {
        {"A.R93", c.moment == Moment::kAtQuestion ? existing : converted.at("A.R93")},
        {"B.R93", yes ? converted.at("B.R93") : planted},
    };
    EXPECT_EQ(differences(snapshot(folder.path), expected), "");
  }
}

INSTANTIATE_TEST_SUITE_P(SharedFolder, NameWrittenMeanwhileTest, ::testing::Values(Host::kTmpfs, Host::kOverlay),
                         [](const ::testing::TestParamInfo<Host>& info) { return hostName(info.param); });

// ---------------------------------------------------------------------------
// What was asked about is what is replaced: a file swapped after its
// question is asked about again; one that takes a free name while the new
// return is written and is no file, or read-only, is refused as it would
// have been had it stood there from the start.

TEST_F(SharedFolderTest, WhatWasAskedAboutIsWhatIsReplaced) {
  if (!haveStrace()) ROLLFWD_SKIP_UNLESS_CI("strace is not installed or cannot trace here");
  addReturn("samples/SMITH.txt", "old/A.R92");
  addReturn("samples/JONES.txt", "old/B.R92");
  const auto converted = convertAlone("old");
  ASSERT_EQ(converted.size(), 2u);
  const std::string existing = "AN EXISTING 1993 RETURN\n";
  const std::string planted = "WRITTEN BY ANOTHER DESK\n";
  enum class Change { kSwappedAtQuestion, kFifoWhileWritten, kReadOnlyWhileWritten };
  struct Case {
    const char* what;
    Change change;
    const char* keys;       // after the banner's
    int questionsAboutA;    // A.R93's questions
    int questionsAboutB;
    const char* refused;    // the name "Cannot open 1993 tax return:" shows, if any
    int status;
  };
  const Case cases[] = {
      {"A swapped for another file before its Y", Change::kSwappedAtQuestion, "Yn", 2, 0, nullptr, 0},
      {"a FIFO at B while B is written", Change::kFifoWhileWritten, "", 0, 0, "B.R93", 8},
      {"a read-only file at B while B is written", Change::kReadOnlyWhileWritten, "Y", 0, 1, "B.R93", 8},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = "new" + std::to_string(number++);
    std::filesystem::create_directories(dir / folder);
    const std::string a = dir / (folder + "/A.R93"), b = dir / (folder + "/B.R93");
    const bool atQuestion = c.change == Change::kSwappedAtQuestion;
    if (atQuestion) dir.write(folder + "/A.R93", existing);
    std::unique_ptr<Session> run = start(folder, !atQuestion);
    ASSERT_TRUE(run->send("x"));
    if (atQuestion) {
      ASSERT_TRUE(run->waitForLog([](const std::string& log) { return askedAbout(log, "A.R93"); }))
          << "no question for A.R93:\n" << run->errors();
      dir.write(folder + "/planted", planted);
      std::filesystem::rename(dir / (folder + "/planted"), a);
    } else {
      pid_t tracee = traceeOf(run->pid(), rollfwdPath());
      ASSERT_GT(tracee, 0);
      std::set<std::string> written;
      ASSERT_TRUE(waitForWriteInto(tracee, dir / folder, written)) << "A.R93 was never written:\n" << run->errors();
      ASSERT_TRUE(waitForWriteInto(tracee, dir / folder, written)) << "B.R93 was never written:\n" << run->errors();
      if (c.change == Change::kFifoWhileWritten) {
        ASSERT_EQ(::mkfifo(b.c_str(), 0644), 0);
      } else {
        dir.write(folder + "/B.R93", planted);
        ASSERT_EQ(::chmod(b.c_str(), 0444), 0);
      }
    }
    ASSERT_TRUE(run->send(c.keys));
    run->closeKeys();
    ProgramRun result = run->wait();
    ASSERT_FALSE(run->timedOut) << "rollfwd hangs:\n" << result.errors;

    auto questions = [&](const std::string& name) {
      int count = 0;
      std::vector<std::string> lines = linesOf(result.errors);
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("A 1993 tax return already exists named:", 0) == 0 &&
            (endsWith(lines[i], "\\" + name) || (i + 1 < lines.size() && endsWith(lines[i + 1], "\\" + name)))) {
          ++count;
        }
      }
      return count;
    };
    EXPECT_EQ(questions("A.R93"), c.questionsAboutA) << result.errors;
    EXPECT_EQ(questions("B.R93"), c.questionsAboutB) << result.errors;
    // Every "Cannot ..." message with the name on its next line.
    std::string failures;
    std::vector<std::string> lines = linesOf(result.errors);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i].rfind("Cannot", 0) == 0) failures += lines[i] + " " + lines[i + 1].substr(lines[i + 1].rfind('\\') + 1) + "\n";
    }
    EXPECT_EQ(failures, c.refused != nullptr ? std::string("Cannot open 1993 tax return: ") + c.refused + "\n" : "")
        << result.errors;
    EXPECT_EQ(result.status, c.status) << result.errors;
    std::map<std::string, std::string> expected = {{"A.R93", atQuestion ? planted : converted.at("A.R93")},
                                                   {"B.R93", atQuestion ? converted.at("B.R93") : planted}};
    if (c.change == Change::kFifoWhileWritten) expected["B.R93"] = "<other>";
    EXPECT_EQ(differences(snapshot(dir / folder), expected), "");
  }
}

// ---------------------------------------------------------------------------
// The folders swapped for links while the run waits at a question.

TEST_F(SharedFolderTest, FoldersSwappedForLinksMidRunChangeNothing) {
  // In search order: BROWN, DAVIS, JONES, SMITH; DAVIS.R93 exists, so the
  // run stops at its question with one return done and two to come.
  const char* const samples[] = {"BROWN", "DAVIS", "JONES", "SMITH"};
  for (const char* name : samples) {
    addReturn(std::string("samples/") + name + ".txt", std::string("old/") + name + ".R92");
  }
  // Other returns under the same names.
  for (size_t i = 0; i < 4; ++i) {
    addReturn(std::string("samples/") + samples[(i + 1) % 4] + ".txt", std::string("decoy/") + samples[i] + ".R92");
  }
  const auto converted = convertAlone("old");
  ASSERT_EQ(converted.size(), 4u);
  ASSERT_NE(convertAlone("decoy"), converted);

  enum class Swapped { kNewFolder, kOldFolder };
  for (Swapped swapped : {Swapped::kNewFolder, Swapped::kOldFolder}) {
    const bool newSwapped = swapped == Swapped::kNewFolder;
    SCOPED_TRACE(newSwapped ? "new folder swapped" : "old folder swapped");
    for (const char* folder : {"new", "new.moved", "private"}) std::filesystem::remove_all(dir / folder);
    dir.write("new/DAVIS.R93", "AN EXISTING 1993 RETURN\n");
    std::filesystem::create_directories(dir / "private");
    ASSERT_EQ(::chmod((dir / "private").c_str(), 0700), 0);

    std::unique_ptr<Session> run = start("new", false);
    ASSERT_TRUE(run->send("x"));
    ASSERT_TRUE(run->waitForLog([](const std::string& log) { return askedAbout(log, "DAVIS.R93"); }))
        << "no question for DAVIS.R93:\n" << run->errors();
    if (newSwapped) {
      std::filesystem::rename(dir / "new", dir / "new.moved");
      ASSERT_EQ(::symlink((dir / "private").c_str(), (dir / "new").c_str()), 0);
    } else {
      std::filesystem::rename(dir / "old", dir / "old.moved");
      ASSERT_EQ(::symlink((dir / "decoy").c_str(), (dir / "old").c_str()), 0);
    }
    ASSERT_TRUE(run->send("Y"));
    run->closeKeys();
    ProgramRun result = run->wait();
    ASSERT_FALSE(run->timedOut) << "rollfwd hangs:\n" << result.errors;

    EXPECT_EQ(result.status, 0) << result.errors;
    auto inPrivate = snapshot(dir / "private");
    EXPECT_TRUE(inPrivate.empty()) << "written into the link's target:" << namesIn(inPrivate);
    // Each one the conversion of the original old return.
    EXPECT_EQ(differences(snapshot(dir / (newSwapped ? "new.moved" : "new")), converted), "");
  }
}

// ---------------------------------------------------------------------------
// A run killed while it writes its first return.

using KilledFreshRunTest = SharedFolderHostTest;

TEST_P(KilledFreshRunTest, LeavesNoHiddenFileWhereUnnamedFilesExist) {
  if (!haveStrace()) ROLLFWD_SKIP_UNLESS_CI("strace is not installed or cannot trace here");
  addReturn("samples/SMITH.txt", "old/A.R92");
  addReturn("samples/JONES.txt", "old/B.R92");
  NewFolder folder;
  std::string why;
  if (!makeNewFolder(dir / "new", dir / "fs", GetParam(), folder, why)) ROLLFWD_SKIP_UNLESS_CI(why);
  int unnamed = ::open(folder.path.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (unnamed < 0) ROLLFWD_SKIP_UNLESS_CI("no unnamed files here: " + std::string(std::strerror(errno)));
  ::close(unnamed);

  std::unique_ptr<Session> run = start("new", true);
  ASSERT_TRUE(run->send("x"));
  run->closeKeys();
  pid_t tracee = traceeOf(run->pid(), rollfwdPath());
  ASSERT_GT(tracee, 0);
  std::set<std::string> written;
  ASSERT_TRUE(waitForWriteInto(tracee, folder.path, written)) << "A.R93 was never written:\n" << run->errors();
  ::kill(tracee, SIGKILL);
  ProgramRun result = run->wait();
  ASSERT_FALSE(run->timedOut);
  EXPECT_EQ(result.status, 128 + SIGKILL) << result.errors;
  auto left = snapshot(folder.path);
  EXPECT_TRUE(left.empty()) << "a return not yet complete had a name:" << namesIn(left);
}

INSTANTIATE_TEST_SUITE_P(SharedFolder, KilledFreshRunTest, ::testing::Values(Host::kTmpfs, Host::kPlain),
                         [](const ::testing::TestParamInfo<Host>& info) { return hostName(info.param); });

}  // namespace
}  // namespace rollfwd
