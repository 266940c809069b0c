// Faults the host reports part-way through a run of the built program, made
// by strace's fault injection: a folder listing that fails at its first read
// or part-way, a folder sync that fails, a control file that cannot be
// removed, and the owner or the mode of a replaced return that cannot be
// kept. Every faulty run is traced as well, so that a fault that missed the
// call it was aimed at shows as such, not as some other failure.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_support.h"
#include "tests/skip_support.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

// One system call of a trace: its name, its line without the process
// number, its result, and whether strace made it fail.
struct Call {
  std::string name;
  std::string text;
  long result = 0;
  bool injected = false;
};

// The calls of a trace written with -f: "PID name(arguments) = result".
// Signals and exits are left out.
std::vector<Call> callsIn(const std::string& trace) {
  std::vector<Call> calls;
  for (const std::string& line : linesOf(trace)) {
    // The process number is padded to its width: the call starts after
    // the last of the blanks that follow it.
    size_t start = line.find(' ');
    if (start == std::string::npos) continue;
    while (start + 1 < line.size() && line[start + 1] == ' ') ++start;
    size_t open = line.find('(', start + 1);
    size_t equals = line.rfind(" = ");
    if (open == std::string::npos || equals == std::string::npos || line[start + 1] == '-' ||
        line[start + 1] == '+') {
      continue;
    }
    Call call;
    call.name = line.substr(start + 1, open - start - 1);
    call.text = line.substr(start + 1);
    call.result = std::strtol(line.c_str() + equals + 3, nullptr, 10);
    call.injected = line.find("(INJECTED)") != std::string::npos;
    calls.push_back(call);
  }
  return calls;
}

// 1-based positions, among `calls`, of those on the folder `folder` (strace
// -y shows a descriptor as "3</tmp/.../old>").
std::vector<size_t> callsOnFolder(const std::vector<Call>& calls, const std::string& folder) {
  std::vector<size_t> positions;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].text.find("<" + folder + ">") != std::string::npos) positions.push_back(i + 1);
  }
  return positions;
}

// The lines of the calls strace made fail, for checks and their messages.
std::string injectedCalls(const std::vector<Call>& calls) {
  std::string found;
  for (const Call& call : calls) {
    if (call.injected) found += call.text + "\n";
  }
  return found;
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] =
        entry.is_regular_file() ? readWholeFile(entry.path().string()) : std::string("<not a file>");
  }
  return files;
}

// The names that differ between two snapshots: changed, added or gone.
std::vector<std::string> differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end() || it->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0) names.push_back(name + " (new)");
  }
  return names;
}

std::string firstFew(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < 5; ++i) text += " " + names[i];
  return text;
}

// `title` as a line of `errors`, then a path whose last part is `name`
// (compared as the program shows it: upper-cased, with backslashes), then
// the host's `reason`.
void expectFailure(const std::string& errors, const std::string& title, const std::string& name,
                   const std::string& reason) {
  std::vector<std::string> lines = linesOf(errors);
  size_t at = 0;
  while (at < lines.size() && lines[at] != title) ++at;
  if (at + 2 >= lines.size()) {
    ADD_FAILURE() << "no \"" << title << "\" with a path and a reason after it; the last messages:\n"
                  << errors.substr(errors.size() > 400 ? errors.size() - 400 : 0);
    return;
  }
  std::string path = lines[at + 1];
  while (!path.empty() && path.back() == '\\') path.pop_back();
  size_t cut = path.rfind('\\');
  std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
  EXPECT_EQ(strcasecmp(last.c_str(), name.c_str()), 0) << "path shown: " << lines[at + 1];
  EXPECT_EQ(lines[at + 2], reason);
}

class InjectedFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    std::filesystem::create_directories(dir / "io");
    strace_ = findProgram("strace");
    if (strace_.empty()) ROLLFWD_SKIP_UNLESS_CI("strace is not installed");
    ProgramRun probe = runProgram(strace_, straceOptions("/dev/null", "none", "", {"--version"}), dir.path, "",
                                  environment());
    if (probe.status != 0) {
      std::vector<std::string> said = linesOf(probe.errors);
      ROLLFWD_SKIP_UNLESS_CI("strace cannot trace rollfwd here (ptrace refused?): " +
                             (said.empty() ? std::string("status ") + std::to_string(probe.status) : said[0]));
    }
  }

  // A run of rollfwd in the test's folder under strace: `syscalls` traced,
  // and with `inject` ("fsync:error=EIO") the fault it makes.
  struct TracedRun {
    ProgramRun run;
    std::vector<Call> calls;
  };
  TracedRun traced(const std::string& syscalls, const std::string& inject, const std::vector<std::string>& args,
                   const std::string& keys = "") {
    std::string tracePath = dir / ("io/trace" + std::to_string(runs_++) + ".txt");
    TracedRun result;
    result.run = runProgram(strace_, straceOptions(tracePath, syscalls, inject, args), dir.path, keys, environment());
    result.calls = callsIn(readWholeFile(tracePath));
    return result;
  }

  std::string sampleReturn(const std::string& textFile) {
    std::vector<uint8_t> bytes;
    std::string error;
    std::string text = readWholeFile(sourceDirectory() + "/" + textFile);
    EXPECT_TRUE(buildReturnFromText(text, bytes, error)) << textFile << ": " << error;
    return std::string(bytes.begin(), bytes.end());
  }

  void emptyFolder(const std::string& name) {
    std::filesystem::remove_all(dir / name);
    std::filesystem::create_directories(dir / name);
  }

  // The return program of batch runs: it notes that it ran and ends with
  // status 42.
  void writeReturnProgram() {
    dir.write("taxprog", "#!/bin/sh\necho ran >> handed-over.txt\nexit 42\n");
    ASSERT_EQ(::chmod((dir / "taxprog").c_str(), 0755), 0);
  }

  TestDirectory dir;

 private:
  // -f follows the hand-over to the return program. With --seccomp-bpf the
  // program stops only at the traced calls (which must include those made to
  // fail), so that a traced run of thousands of returns takes little longer
  // than a plain one. -y shows the folder a descriptor stands for.
  std::vector<std::string> straceOptions(const std::string& tracePath, const std::string& syscalls,
                                         const std::string& inject, const std::vector<std::string>& args) const {
    std::vector<std::string> options{"-f", "--seccomp-bpf", "-y", "-o", tracePath, "-e", "trace=" + syscalls};
    if (!inject.empty()) options.insert(options.end(), {"-e", "inject=" + inject});
    options.push_back(buildDirectory() + "/rollfwd");
    options.insert(options.end(), args.begin(), args.end());
    return options;
  }

  // LeakSanitizer cannot stop a process that strace already traces.
  static std::vector<std::pair<std::string, std::string>> environment() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "";
    return {{"ASAN_OPTIONS", options + "detect_leaks=0"}};
  }

  std::string strace_;
  int runs_ = 0;
};

// ---------------------------------------------------------------------------
// Folder listings.

TEST_F(InjectedFaultTest, OldFolderListingThatFailsConvertsNothingAndEndsWithStatus2) {
  // Enough returns that the folder is read in several parts.
  const std::string smith = sampleReturn("samples/SMITH.txt");
  char name[32];
  for (int i = 1; i <= 2500; ++i) {
    std::snprintf(name, sizeof name, "old/R%04d.R92", i);
    dir.write(name, smith);
  }
  const std::vector<std::string> args{"-2", "-Aold", "-Cnew"};

  // Where the reads of the old folder's first listing fall among the run's.
  emptyFolder("new");
  TracedRun whole = traced("getdents64", "", args);
  ASSERT_EQ(whole.run.status, 0) << whole.run.errors.substr(0, 500);
  std::vector<size_t> reads = callsOnFolder(whole.calls, dir / "old");
  ASSERT_GE(reads.size(), 3u);
  ASSERT_EQ(reads[1], reads[0] + 1);
  ASSERT_GT(whole.calls[reads[0] - 1].result, 0);
  ASSERT_GT(whole.calls[reads[1] - 1].result, 0) << "the old folder was read in one part";

  struct Case {
    const char* what;
    size_t read;
  };
  for (const Case& c : {Case{"the first read", reads[0]}, Case{"a read part-way", reads[1]}}) {
    SCOPED_TRACE(c.what);
    emptyFolder("new");
    TracedRun run = traced("getdents64", "getdents64:error=EIO:when=" + std::to_string(c.read), args);
    ASSERT_NE(injectedCalls(run.calls).find("<" + (dir / "old") + ">"), std::string::npos)
        << "the fault missed the old folder: " << injectedCalls(run.calls);
    EXPECT_EQ(run.run.status, 2) << run.run.errors.substr(0, 500);
    expectFailure(run.run.errors, "Cannot read 1992 tax return folder:", "OLD", std::strerror(EIO));
    EXPECT_TRUE(snapshot(dir / "new").empty())
        << snapshot(dir / "new").size() << " new returns written from a listing that failed";
  }
}

TEST_F(InjectedFaultTest, NewFolderListingThatFailsPartWayReplacesNoReturnUnasked) {
  const std::string smith = sampleReturn("samples/SMITH.txt");
  char name[32];
  for (int i = 1; i <= 40; ++i) {
    std::snprintf(name, sizeof name, "R%04d", i);
    dir.write(std::string("old/") + name + ".R92", smith);
    dir.write(std::string("new/") + name + ".R93", std::string("AN EXISTING 1993 RETURN ") + name);
  }
  // Other files, so that the new folder is read in several parts and most
  // existing returns come after the first.
  for (int i = 1; i <= 2500; ++i) {
    std::snprintf(name, sizeof name, "new/F%04d.TXT", i);
    dir.write(name, "");
  }
  const auto before = snapshot(dir / "new");
  const std::vector<std::string> args{"-2", "-Aold", "-Cnew"};

  // With the whole listing every return is asked about, and the end of the
  // keys skips it. The trace tells where the new folder's reads fall.
  TracedRun whole = traced("getdents64", "", args);
  ASSERT_EQ(whole.run.status, 8) << whole.run.errors.substr(0, 500);
  ASSERT_TRUE(differences(before, snapshot(dir / "new")).empty());
  std::vector<size_t> reads = callsOnFolder(whole.calls, dir / "new");
  ASSERT_GE(reads.size(), 3u);
  ASSERT_EQ(reads[1], reads[0] + 1);
  ASSERT_GT(whole.calls[reads[0] - 1].result, 0);
  ASSERT_GT(whole.calls[reads[1] - 1].result, 0) << "the new folder was read in one part";

  TracedRun run = traced("getdents64", "getdents64:error=EIO:when=" + std::to_string(reads[1]), args);
  ASSERT_NE(injectedCalls(run.calls).find("<" + (dir / "new") + ">"), std::string::npos)
      << "the fault missed the new folder: " << injectedCalls(run.calls);
  EXPECT_EQ(run.run.status, 8);
  std::vector<std::string> changed = differences(before, snapshot(dir / "new"));
  EXPECT_TRUE(changed.empty()) << changed.size() << " changed unasked, such as" << firstFew(changed);
}

// ---------------------------------------------------------------------------
// Failures at the end of a run.

TEST_F(InjectedFaultTest, FailedFolderSyncIsReportedWithStatus8AndTheHandOverStillHappens) {
  dir.write("old/SMITH.R92", sampleReturn("samples/SMITH.txt"));
  writeReturnProgram();
  struct Case {
    const char* what;
    bool batch;
  };
  for (const Case& c : {Case{"command line", false}, Case{"batch", true}}) {
    SCOPED_TRACE(c.what);
    emptyFolder("new");
    std::filesystem::remove(dir / "handed-over.txt");
    std::vector<std::string> args{"-2", "-Aold", "-Cnew"};
    if (c.batch) {
      dir.write("RF.CTL", "  old\n  new\n  2SMITH\n");
      args = {"-XRF.CTL", "-Ytaxprog"};
    }
    TracedRun run = traced("fsync", "fsync:error=EIO", args);
    ASSERT_NE(injectedCalls(run.calls).find("<" + (dir / "new") + ">"), std::string::npos)
        << "no sync of the new folder failed: " << injectedCalls(run.calls);
    expectFailure(run.run.errors, "Cannot sync 1993 tax return folder:", "NEW", std::strerror(EIO));
    if (c.batch) {
      EXPECT_EQ(run.run.status, 42) << "not handed over: " << run.run.errors;
      EXPECT_TRUE(dir.has("handed-over.txt"));
    } else {
      EXPECT_EQ(run.run.status, 8) << run.run.errors;
    }
  }
}

// The control file's removal that may not last is said with the control
// file, never as the new returns' folder, and before the report's total.
TEST_F(InjectedFaultTest, FailedSyncOfTheControlFilesFolderHasItsOwnMessageBeforeTheTotal) {
  dir.write("old/SMITH.R92", sampleReturn("samples/SMITH.txt"));
  writeReturnProgram();
  const std::vector<std::string> args{"-Xctl/RF.CTL", "-Ytaxprog", "--report=report.txt"};
  auto reset = [&] {
    emptyFolder("new");
    std::filesystem::remove(dir / "handed-over.txt");
    std::filesystem::remove(dir / "report.txt");
    dir.write("ctl/RF.CTL", "  old\n  new\n  2SMITH\n");
  };
  reset();
  TracedRun whole = traced("fsync", "", args);
  ASSERT_EQ(whole.run.status, 42) << whole.run.errors;
  std::vector<size_t> syncs = callsOnFolder(whole.calls, dir / "ctl");
  ASSERT_EQ(syncs.size(), 1u) << "the control file's folder was not synced once";

  reset();
  TracedRun run = traced("fsync", "fsync:error=EIO:when=" + std::to_string(syncs[0]), args);
  ASSERT_NE(injectedCalls(run.calls).find("<" + (dir / "ctl") + ">"), std::string::npos)
      << "the fault missed the control file's folder: " << injectedCalls(run.calls);
  EXPECT_EQ(run.run.status, 42) << "not handed over: " << run.run.errors;
  expectFailure(run.run.errors, "Cannot sync folder of control file:", "CTL/RF.CTL", std::strerror(EIO));
  EXPECT_EQ(run.run.errors.find("Cannot sync 1993"), std::string::npos) << run.run.errors;
  std::vector<std::string> report = linesOf(readWholeFile(dir / "report.txt"));
  ASSERT_EQ(report.size(), 4u);
  EXPECT_EQ(report[2], std::string("CTL/RF.CTL: Cannot sync folder of control file: ") + std::strerror(EIO) +
                           " (status 0)");
  EXPECT_EQ(report[3].rfind("total: 1 return, 1 converted", 0), 0u) << report[3];
}

TEST_F(InjectedFaultTest, ControlFileThatCannotBeRemovedIsReportedAndTheHandOverStillHappens) {
  dir.write("old/SMITH.R92", sampleReturn("samples/SMITH.txt"));
  writeReturnProgram();
  const std::vector<std::string> args{"-XRF.CTL", "-Ytaxprog"};
  auto reset = [&] {
    emptyFolder("new");
    std::filesystem::remove(dir / "handed-over.txt");
    dir.write("RF.CTL", "  old\n  new\n  2SMITH\n");
  };

  // The removal of the control file, by its call and its count among that
  // call's: strace counts each call on its own.
  reset();
  TracedRun whole = traced("unlink,unlinkat", "", args);
  ASSERT_EQ(whole.run.status, 42) << whole.run.errors;
  std::string call;
  int count = 0;
  std::map<std::string, int> seen;
  for (const Call& c : whole.calls) {
    ++seen[c.name];
    if (call.empty() && strcasestr(c.text.c_str(), "RF.CTL") != nullptr) {
      call = c.name;
      count = seen[c.name];
    }
  }
  ASSERT_FALSE(call.empty()) << "the run did not remove the control file";

  reset();
  TracedRun run = traced("unlink,unlinkat", call + ":error=EACCES:when=" + std::to_string(count), args);
  ASSERT_NE(strcasestr(injectedCalls(run.calls).c_str(), "RF.CTL"), nullptr)
      << "the fault missed the control file: " << injectedCalls(run.calls);
  EXPECT_EQ(run.run.status, 42) << "not handed over: " << run.run.errors;
  EXPECT_TRUE(dir.has("handed-over.txt"));
  expectFailure(run.run.errors, "Cannot remove control file:", "RF.CTL", std::strerror(EACCES));
  EXPECT_TRUE(dir.has("RF.CTL"));
}

// ---------------------------------------------------------------------------
// A replaced return whose owner or mode cannot be kept.

TEST_F(InjectedFaultTest, ReturnWhoseOwnerOrModeCannotBeKeptIsNotReplaced) {
  if (::geteuid() != 0) ROLLFWD_SKIP_UNLESS_CI("giving a file to another user needs root");
  dir.write("old/SMITH.R92", sampleReturn("samples/SMITH.txt"));
  const std::string existing = "AN EXISTING 1993 RETURN";
  for (const char* call : {"fchown", "fchmod"}) {
    SCOPED_TRACE(call);
    emptyFolder("new");
    dir.write("new/SMITH.R93", existing);
    ASSERT_EQ(::chown((dir / "new/SMITH.R93").c_str(), 54321, 54321), 0);
    ASSERT_EQ(::chmod((dir / "new/SMITH.R93").c_str(), 0600), 0);

    // "x" for the banner, "Y" to replace.
    TracedRun run = traced(call, std::string(call) + ":error=EPERM", {"-2", "-Aold", "-Cnew"}, "xY");
    ASSERT_NE(injectedCalls(run.calls), "") << "the run made no " << call;
    EXPECT_EQ(run.run.status, 8) << run.run.errors;
    expectFailure(run.run.errors, "Cannot open 1993 tax return:", "SMITH.R93", std::strerror(EPERM));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new/SMITH.R93").c_str(), &st), 0);
    std::string bytes = readWholeFile(dir / "new/SMITH.R93");
    EXPECT_TRUE(bytes == existing) << "replaced by " << bytes.size() << " bytes";
    EXPECT_EQ(st.st_uid, 54321u);
    EXPECT_EQ(st.st_gid, 54321u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(snapshot(dir / "new").size(), 1u) << "a file was left beside the return";
  }
}

// ---------------------------------------------------------------------------
// File systems that lack a way of naming a file.

// A host that makes unnamed files but cannot link them in (some user-space
// file systems), or that can rename only by replacing: every return is
// still written whole under its name, byte for byte as on any other host,
// and nothing hidden is left behind.
TEST_F(InjectedFaultTest, HostsThatCannotLinkOrRenameWithoutReplacingStillWriteEveryReturn) {
  for (const char* name : {"BROWN", "DAVIS", "JONES", "SMITH"}) {
    dir.write(std::string("old/") + name + ".R92", sampleReturn(std::string("samples/") + name + ".txt"));
  }
  emptyFolder("reference");
  ProgramRun reference = runProgram(buildDirectory() + "/rollfwd", {"-2", "-Aold", "-Creference"}, dir.path, "x");
  ASSERT_EQ(reference.status, 0) << reference.errors;
  const auto expected = snapshot(dir / "reference");
  ASSERT_EQ(expected.size(), 4u);

  struct Case {
    const char* host;
    const char* calls;
  } cases[] = {
      {"no links", "linkat"},
      {"no links and no rename that keeps a name", "linkat,renameat2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    emptyFolder("new");
    TracedRun run = traced(c.calls, std::string(c.calls) + ":error=EOPNOTSUPP", {"-2", "-Aold", "-Cnew"}, "x");
    ASSERT_NE(injectedCalls(run.calls), "") << "no call was made to fail";
    EXPECT_EQ(run.run.status, 0) << run.run.errors;
    EXPECT_TRUE(differences(expected, snapshot(dir / "new")).empty())
        << firstFew(differences(expected, snapshot(dir / "new")));
  }
}

}  // namespace
}  // namespace rollfwd
