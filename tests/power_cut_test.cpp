// Power cuts: the new returns folder on a file system in a loop image,
// the image copied as it stands (what has reached the disk) right after a
// run and at random moments during runs, and each copy mounted as the
// machine would find it after the cut. No copy may hold an empty or partial
// file under a return's name, and every return that the copy's report calls
// converted must be there, whole; after a run that ended, every return.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_support.h"
#include "tests/skip_support.h"

namespace rollfwd {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kReturns = 300;
// Returns waiting for their names at once: the run's open files limited so
// that a run names its returns in several groups.
constexpr rlim_t kOpenFiles = 200;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Every file directly in `folder` but hidden ones, by name.
std::map<std::string, std::string> returnsIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (name[0] == '.' || name == "lost+found" || name.find(".R93") == std::string::npos) continue;
    files[name] = entry.is_regular_file() ? readWholeFile(entry.path().string()) : "<not a file>";
  }
  return files;
}

// The names the report calls converted, as their new returns are named.
std::vector<std::string> reportedConverted(const std::string& report) {
  std::vector<std::string> names;
  for (const std::string& line : linesOf(report)) {
    size_t colon = line.find(".R92: converted");
    if (colon != std::string::npos) names.push_back(line.substr(0, colon) + ".R93");
  }
  return names;
}

struct FileSystemKind {
  const char* name;
  const char* mkfs;
  const char* size;
  const char* options;  // mount options of the image under test
  const char* copyOptions;  // and of its copies, mounted beside it
};

// ext4 and btrfs commit their journals only when the program syncs: a
// periodic commit would hide what the program itself makes last.
const FileSystemKind kKinds[] = {
    {"ext4", "mkfs.ext4 -q -F", "64M", "commit=600", ""},
    {"xfs", "mkfs.xfs -q -f", "320M", "", ",nouuid"},
    {"btrfs", "mkfs.btrfs -q -f", "128M", "commit=600", ""},
};

void PrintTo(const FileSystemKind& kind, std::ostream* out) { *out << kind.name; }

class PowerCutTest : public ::testing::TestWithParam<FileSystemKind> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    if (::geteuid() != 0) ROLLFWD_SKIP_UNLESS_CI("loop images need root");
    const FileSystemKind& kind = GetParam();
    std::string mkfs = kind.mkfs;
    if (findProgram(mkfs.substr(0, mkfs.find(' '))).empty()) {
      ROLLFWD_SKIP_UNLESS_CI(std::string(kind.name) + ": " + mkfs.substr(0, mkfs.find(' ')) + " is not installed");
    }
    image = dir / "disk.img";
    mounted = dir / "m";
    std::filesystem::create_directories(mounted);
    std::filesystem::create_directories(dir / "seen");
    if (!run("truncate -s " + std::string(kind.size) + " " + shellQuoted(image)) ||
        !run(mkfs + " " + shellQuoted(image))) {
      FAIL() << "cannot make a " << kind.name << " image";
    }
    std::string options = std::string("loop") + (kind.options[0] != '\0' ? "," : "") + kind.options;
    if (!run("mount -o " + options + " " + shellQuoted(image) + " " + shellQuoted(mounted))) {
      ROLLFWD_SKIP_UNLESS_CI(std::string("cannot mount a ") + kind.name + " loop image here (loop devices?)");
    }
    isMounted = true;

    std::string generator = buildDirectory() + "/bench/bench_make_returns";
    ProgramRun made = runProgram(generator, {dir / "old", std::to_string(kReturns), "31"}, dir.path);
    ASSERT_EQ(made.status, 0) << made.errors;
    std::filesystem::create_directories(dir / "reference");
    ProgramRun reference = runProgram(buildDirectory() + "/rollfwd", {"-2", "-Aold", "-Creference"}, dir.path, "x");
    ASSERT_EQ(reference.status, 0) << reference.errors;
    expected = returnsIn(dir / "reference");
    ASSERT_EQ(expected.size(), static_cast<size_t>(kReturns));
  }
  void TearDown() override {
    if (isMounted) run("umount " + shellQuoted(mounted));
  }

  // rollfwd -2 from old/ into the image's new/, its report on the image
  // too. With `replacing`, every new return stands there already (made to
  // last), and each question is answered Y.
  pid_t start(bool replacing = false) {
    std::filesystem::remove_all(mounted + "/new");
    std::filesystem::remove(mounted + "/report.txt");
    std::filesystem::create_directories(mounted + "/new");
    if (replacing) {
      for (const auto& [name, bytes] : expected) {
        std::ofstream(mounted + "/new/" + name, std::ios::binary) << standing(name);
      }
    }
    run("sync");
    dir.write("keys", std::string("x").append(replacing ? expected.size() : 0, 'Y'));
    const std::string program = buildDirectory() + "/rollfwd";
    const std::string report = "--report=" + mounted + "/report.txt";
    const std::string into = "-C" + mounted + "/new";
    pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      struct rlimit files = {kOpenFiles, kOpenFiles};
      ::setrlimit(RLIMIT_NOFILE, &files);
      if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
      int in = ::open("keys", O_RDONLY), out = ::open("/dev/null", O_WRONLY);
      if (in < 0 || out < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execl(program.c_str(), program.c_str(), "-2", "-Aold", into.c_str(), report.c_str(), nullptr);
      ::_exit(127);
    }
    return child;
  }

  // The image as it stands: what a power cut now would leave on the disk.
  // `process`, when given, is stopped first (and known to stand still:
  // no call of it is halfway) and killed after.
  std::string cut(pid_t process) {
    if (process > 0) {
      ::kill(process, SIGSTOP);
      for (auto deadline = Clock::now() + milliseconds(5000); Clock::now() < deadline;) {
        std::string stat = readWholeFile("/proc/" + std::to_string(process) + "/stat");
        size_t close = stat.rfind(')');
        char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 'Z';
        if (state == 'T' || state == 't' || state == 'Z') break;
        std::this_thread::sleep_for(milliseconds(1));
      }
    }
    std::string copy = dir / ("cut" + std::to_string(cuts++) + ".img");
    bool copied = run("cp --sparse=always " + shellQuoted(image) + " " + shellQuoted(copy));
    if (process > 0) {
      ::kill(process, SIGKILL);
      ::waitpid(process, nullptr, 0);
    }
    return copied ? copy : "";
  }

  // Mounts the copy (its journal or log recovered, as at the next start)
  // and says what is wrong with it; empty when nothing is. `all`: every
  // return must be there.
  std::string faultsOf(const std::string& copy, bool all) {
    if (copy.empty()) return "the image could not be copied\n";
    const std::string seen = dir / "seen";
    if (!run("mount -o loop" + std::string(GetParam().copyOptions) + " " + shellQuoted(copy) + " " + shellQuoted(seen))) {
      return "the copy does not mount\n";
    }
    std::string faults;
    const auto found = returnsIn(seen + "/new");
    size_t converted = 0;
    for (const auto& [name, bytes] : found) {
      auto it = expected.find(name);
      if (it == expected.end()) {
        faults += name + ": not a return of the run\n";
      } else if (bytes == it->second) {
        ++converted;
      } else if (bytes != standing(name)) {
        faults += name + ": " + std::to_string(bytes.size()) + " bytes, not the " + std::to_string(it->second.size()) +
                  " converted\n";
      }
    }
    present.push_back(converted);
    const std::vector<std::string> reported = reportedConverted(readWholeFile(seen + "/report.txt"));
    for (const std::string& name : reported) {
      if (found.count(name) == 0) faults += name + ": reported converted, missing\n";
    }
    if (all && found.size() != expected.size()) {
      faults += std::to_string(found.size()) + " returns after the run, not " + std::to_string(expected.size()) + "\n";
    }
    if (all && reported.size() != expected.size()) faults += "the report misses returns\n";
    run("umount " + shellQuoted(seen));
    std::filesystem::remove(copy);
    // The first few, and how many more.
    std::vector<std::string> lines = linesOf(faults);
    if (lines.size() <= 5) return faults;
    std::string few;
    for (size_t i = 0; i < 5; ++i) few += lines[i] + "\n";
    return few + "and " + std::to_string(lines.size() - 5) + " more\n";
  }

  // What stands at a new return's name before a replacing run.
  static std::string standing(const std::string& name) { return "THE RETURN " + name + " REPLACES\n"; }

  TestDirectory dir;
  std::string image, mounted;
  bool isMounted = false;
  std::map<std::string, std::string> expected;
  int cuts = 0;
  std::vector<size_t> present;  // new returns found whole in each copy
};

TEST_P(PowerCutTest, LeavesNoEmptyOrPartialReturnAndEveryReportedOneWhole) {
  // Right after a run that ended with status 0.
  auto began = Clock::now();
  pid_t whole = start();
  int wstatus = 0;
  // A run that hangs fails the test rather than holding it, so that the
  // image is still unmounted.
  const auto giveUp = began + std::chrono::seconds(120);
  while (::waitpid(whole, &wstatus, WNOHANG) == 0) {
    if (Clock::now() > giveUp) {
      ::kill(whole, SIGKILL);
      ::waitpid(whole, nullptr, 0);
      FAIL() << "the run did not end within 120 seconds";
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  const auto runTime = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the run failed: " << wstatus;
  EXPECT_EQ(faultsOf(cut(-1), true), "") << "right after the run";

  // At random moments during runs: ROLLFWD_POWER_CUTS of them (8 unless
  // told), from ROLLFWD_POWER_CUT_SEED or the clock, which is printed.
  const char* told = std::getenv("ROLLFWD_POWER_CUTS");
  const int moments = told != nullptr && std::atoi(told) > 0 ? std::atoi(told) : 8;
  const char* seedText = std::getenv("ROLLFWD_POWER_CUT_SEED");
  const unsigned seed = seedText != nullptr ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                                            : static_cast<unsigned>(Clock::now().time_since_epoch().count());
  std::printf("power cuts on %s: %d moments within %lld ms, seed %u\n", GetParam().name, moments,
              static_cast<long long>(runTime.count()), seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(0, runTime.count());
  for (int i = 0; i < moments; ++i) {
    const long long at = moment(random);
    pid_t process = start();
    std::this_thread::sleep_for(milliseconds(at));
    EXPECT_EQ(faultsOf(cut(process), false), "") << "cut " << at << " ms into a run (seed " << seed << ")";
  }
  // Replacing runs: each name holds the return it had or the whole new one.
  for (int i = 0; i < moments / 2; ++i) {
    const long long at = moment(random);
    pid_t process = start(true);
    std::this_thread::sleep_for(milliseconds(at));
    EXPECT_EQ(faultsOf(cut(process), false), "") << "cut " << at << " ms into a replacing run (seed " << seed << ")";
  }
  // How far the runs had come: new returns found whole in each copy.
  std::string counts;
  for (size_t count : present) counts += " " + std::to_string(count);
  std::printf("new returns in the copies:%s\n", counts.c_str());
}

INSTANTIATE_TEST_SUITE_P(PowerCut, PowerCutTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<FileSystemKind>& info) { return info.param.name; });

}  // namespace
}  // namespace rollfwd
