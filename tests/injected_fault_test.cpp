// Faults the host reports part-way through a run of the built program, made
// by strace's fault injection: a folder listing that fails at its first read
// or part-way, a folder sync that fails, a control file that cannot be
// removed, and the owner or the mode of a replaced return that cannot be
// kept. Every faulty run is traced as well, so that a fault that missed the
// call it was aimed at shows as such, not as some other failure.
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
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

// One system call of a trace: its process, its name, its line without the
// process number, its result, and whether strace made it fail.
struct Call {
  long pid = 0;
  std::string name;
  std::string text;
  long result = 0;
  bool injected = false;
};

// The calls of a trace written with -f: "PID name(arguments) = result".
// Signals and exits are left out. A call that another thread or process
// interrupted in the trace ("<unfinished ...>", then "<... name resumed>")
// is one call, where it began.
std::vector<Call> callsIn(const std::string& trace) {
  std::vector<Call> calls;
  std::map<long, std::pair<size_t, std::string>> unfinished;
  const std::string cut = " <unfinished ...>";
  for (std::string line : linesOf(trace)) {
    // The process number is padded to its width: the call starts after
    // the last of the blanks that follow it.
    size_t start = line.find(' ');
    if (start == std::string::npos) continue;
    while (start + 1 < line.size() && line[start + 1] == ' ') ++start;
    const long pid = std::strtol(line.c_str(), nullptr, 10);
    size_t place = calls.size();
    if (line.size() > cut.size() && line.compare(line.size() - cut.size(), cut.size(), cut) == 0) {
      unfinished[pid] = {calls.size(), line.substr(0, line.size() - cut.size())};
      calls.emplace_back();
      continue;
    }
    if (line.compare(start + 1, 4, "<...") == 0) {
      auto begun = unfinished.find(pid);
      size_t resumed = line.find(" resumed>");
      if (begun == unfinished.end() || resumed == std::string::npos) continue;
      place = begun->second.first;
      line = begun->second.second + line.substr(resumed + 9);
      unfinished.erase(begun);
    }
    size_t open = line.find('(', start + 1);
    size_t equals = line.rfind(" = ");
    if (open == std::string::npos || equals == std::string::npos || line[start + 1] == '-' ||
        line[start + 1] == '+') {
      continue;
    }
    Call call;
    call.pid = pid;
    call.name = line.substr(start + 1, open - start - 1);
    call.text = line.substr(start + 1);
    call.result = std::strtol(line.c_str() + equals + 3, nullptr, 10);
    call.injected = line.find("(INJECTED)") != std::string::npos;
    if (place < calls.size()) {
      calls[place] = call;
    } else {
      calls.push_back(call);
    }
  }
  // Calls the trace never saw end.
  calls.erase(std::remove_if(calls.begin(), calls.end(), [](const Call& call) { return call.name.empty(); }),
              calls.end());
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

// The 1-based count, among its process's calls of that name, of the first
// (or the last) call of a trace that `matches`; 0 when none does. strace
// counts each process's calls on its own.
template <typename Matches>
size_t countOfCall(const std::vector<Call>& calls, const std::string& name, Matches matches, bool last = false) {
  std::map<long, size_t> counts;
  size_t found = 0;
  for (const Call& call : calls) {
    if (call.name != name) continue;
    ++counts[call.pid];
    if (!matches(call.text)) continue;
    found = counts[call.pid];
    if (!last) break;
  }
  return found;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
    ProgramRun probe = runProgram(strace_, straceOptions("/dev/null", "none", {}, {"--version"}, ""), dir.path, "",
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
    return tracedFaults(syscalls, inject.empty() ? std::vector<std::string>{} : std::vector<std::string>{inject}, args,
                        keys);
  }
  // The same with several faults ("openat:error=EOPNOTSUPP:when=9",
  // "linkat:error=EPERM"), and with `shellFirst` run by a shell in the
  // process that then becomes rollfwd, so that it knows the program's
  // process number ($$).
  TracedRun tracedFaults(const std::string& syscalls, const std::vector<std::string>& injects,
                         const std::vector<std::string>& args, const std::string& keys = "",
                         const std::string& shellFirst = "") {
    std::string tracePath = dir / ("io/trace" + std::to_string(runs_++) + ".txt");
    TracedRun result;
    result.run = runProgram(strace_, straceOptions(tracePath, syscalls, injects, args, shellFirst), dir.path, keys,
                            environment());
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
                                         const std::vector<std::string>& injects, const std::vector<std::string>& args,
                                         const std::string& shellFirst) const {
    std::vector<std::string> options{"-f", "-y", "-o", tracePath, "-e", "trace=" + syscalls};
    // strace makes no signal with its filter on.
    if (filtered) options.insert(options.begin() + 1, "--seccomp-bpf");
    if (verbose) options.insert(options.begin() + 1, "-v");
    for (const std::string& inject : injects) options.insert(options.end(), {"-e", "inject=" + inject});
    if (shellFirst.empty()) {
      options.push_back(buildDirectory() + "/rollfwd");
      options.insert(options.end(), args.begin(), args.end());
      return options;
    }
    std::string command = shellFirst + "\nexec " + shellQuoted(buildDirectory() + "/rollfwd");
    for (const std::string& arg : args) command.append(" ").append(shellQuoted(arg));
    options.insert(options.end(), {"/bin/sh", "-c", command});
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

 protected:
  bool filtered = true;
  bool verbose = false;  // every field of the structures a call fills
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

// A folder of more returns than the search holds at once is listed again
// for the rest: a failure then stops the run there, said, with status 2,
// never taken for the end of the folder.
TEST_F(InjectedFaultTest, OldFolderListedAgainPartWayThatFailsStopsTheRunWithStatus2) {
  // Short files: each is refused as damaged at once, and the run goes on.
  char name[32];
  for (int i = 1; i <= 8400; ++i) {
    std::snprintf(name, sizeof name, "old/R%04d.R92", i);
    dir.write(name, "SHORT");
  }
  const std::vector<std::string> args{"-2", "-Aold", "-Cnew"};
  emptyFolder("new");
  TracedRun whole = traced("getdents64", "", args);
  ASSERT_EQ(whole.run.status, 7) << whole.run.errors.substr(0, 500);
  ASSERT_NE(whole.run.errors.find("R8400.R92"), std::string::npos) << "the last return was not reached";
  // The old folder's reads: the first listing's up to the read that found
  // its end, then those of the next listing.
  std::vector<size_t> reads = callsOnFolder(whole.calls, dir / "old");
  size_t relisting = 0;
  for (size_t i = 0; i + 1 < reads.size(); ++i) {
    if (whole.calls[reads[i] - 1].result == 0) {
      relisting = reads[i + 1];
      break;
    }
  }
  ASSERT_NE(relisting, 0u) << "the old folder was listed once";

  TracedRun run = traced("getdents64", "getdents64:error=EIO:when=" + std::to_string(relisting), args);
  ASSERT_NE(injectedCalls(run.calls).find("<" + (dir / "old") + ">"), std::string::npos)
      << "the fault missed the old folder: " << injectedCalls(run.calls);
  EXPECT_EQ(run.run.status, 2);
  expectFailure(run.run.errors, "Cannot read 1992 tax return folder:", "OLD", std::strerror(EIO));
  EXPECT_EQ(run.run.errors.find("R8400.R92"), std::string::npos) << "returns after the failure were converted";
}

TEST_F(InjectedFaultTest, NewFolderListingThatFailsPartWayReplacesNoReturnUnasked) {
  const std::string smith = sampleReturn("samples/SMITH.txt");
  char name[32];
  for (int i = 1; i <= 40; ++i) {
    std::snprintf(name, sizeof name, "R%04d", i);
    dir.write(std::string("old/") + name + ".R92", smith);
    // Every other one in small letters, as another system may have written
    // it: only the listing finds it under the return's name.
    std::string existing = std::string(name) + ".R93";
    if (i % 2 == 0) std::transform(existing.begin(), existing.end(), existing.begin(), ::tolower);
    dir.write("new/" + existing, std::string("AN EXISTING 1993 RETURN ") + name);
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

// The folder entries a getdents64 call of a verbose trace gave, rewritten
// as the bytes of the call's buffer with no file types (DT_UNKNOWN), in
// hexadecimal for strace's poke.
std::string entriesWithoutTypes(const std::string& call) {
  std::string hex;
  auto field = [&](size_t& at, const std::string& name) {
    at = call.find(name + "=", at);
    if (at == std::string::npos) return std::string();
    at += name.size() + 1;
    size_t end = call.find_first_of(",}", at);
    return call.substr(at, end - at);
  };
  auto put = [&](uint64_t value, int bytes) {
    char text[3];
    for (int i = 0; i < bytes; ++i) {
      std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>((value >> (8 * i)) & 0xff));
      hex += text;
    }
  };
  for (size_t at = call.find("[{"); at != std::string::npos && call.find("d_ino=", at) != std::string::npos;) {
    uint64_t ino = std::stoull(field(at, "d_ino"));
    uint64_t off = static_cast<uint64_t>(std::stoll(field(at, "d_off")));
    size_t reclen = std::stoul(field(at, "d_reclen"));
    field(at, "d_type");
    std::string name = field(at, "d_name");
    name = name.substr(1, name.size() - 2);  // the quotes
    put(ino, 8);
    put(off, 8);
    put(reclen, 2);
    put(0, 1);  // DT_UNKNOWN
    for (char c : name) put(static_cast<unsigned char>(c), 1);
    for (size_t i = 19 + name.size(); i < reclen; ++i) put(0, 1);
  }
  return hex;
}

// A file system that tells no file types in its listings (d_type is
// DT_UNKNOWN), made by rewriting the old folder's listing as the program
// gets it: every return is still found, by a look at each entry, and a
// folder named like a return is still no return.
TEST_F(InjectedFaultTest, FolderListingWithoutFileTypesStillFindsEveryReturn) {
  verbose = true;
  for (const char* name : {"BROWN", "SMITH"}) {
    dir.write(std::string("old/") + name + ".R92", sampleReturn(std::string("samples/") + name + ".txt"));
  }
  std::filesystem::create_directories(dir / "old/SUB.R92");
  const std::vector<std::string> args{"-2", "-Aold", "-Cnew"};
  emptyFolder("new");
  TracedRun whole = traced("getdents64", "", args, "x");
  ASSERT_EQ(whole.run.status, 0) << whole.run.errors;
  const auto expected = snapshot(dir / "new");
  ASSERT_EQ(expected.size(), 2u);
  const std::string oldFolder = "<" + (dir / "old") + ">";
  size_t listing = countOfCall(whole.calls, "getdents64",
                               [&](const std::string& t) { return has(t, oldFolder) && has(t, "SMITH.R92"); });
  ASSERT_NE(listing, 0u) << "the old folder was not listed";
  std::string call;
  for (const Call& c : whole.calls) {
    if (c.name == "getdents64" && has(c.text, oldFolder) && has(c.text, "SMITH.R92")) call = c.text;
  }
  const std::string bytes = entriesWithoutTypes(call);
  ASSERT_EQ(bytes.size() / 2, static_cast<size_t>(std::strtol(call.c_str() + call.rfind(" = ") + 3, nullptr, 10)))
      << "the listing was not read back whole: " << call;

  emptyFolder("new");
  TracedRun run =
      traced("getdents64", "getdents64:poke_exit=@arg2=" + bytes + ":when=" + std::to_string(listing), args, "x");
  bool rewritten = false;
  for (const Call& c : run.calls) rewritten = rewritten || (has(c.text, oldFolder) && has(c.text, "DT_UNKNOWN"));
  ASSERT_TRUE(rewritten) << "the listing was not rewritten";
  EXPECT_EQ(run.run.status, 0) << run.run.errors;
  std::vector<std::string> changed = differences(expected, snapshot(dir / "new"));
  EXPECT_TRUE(changed.empty()) << firstFew(changed);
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


// The faults of a new return's last step and of the run's end that a run
// could pass over and still end with 0: the close of the new return, the
// opening of its folder for the final sync, and the sync of the report.
TEST_F(InjectedFaultTest, FaultsAtTheLastStepsOfARunAreShownWithTheHostsReason) {
  dir.write("old/SMITH.R92", sampleReturn("samples/SMITH.txt"));
  const std::vector<std::string> args{"-2", "-Aold", "-Cnew", "--report=report.txt"};
  const std::string newFolder = "<" + (dir / "new") + ">";
  const std::string report = "<" + (dir / "report.txt") + ">";
  struct Case {
    const char* what;
    const char* call;
    std::function<bool(const std::string&)> matches;
    bool last;
    int error;
    const char* title;
    const char* name;  // the last part of the path shown
    int status;
  } cases[] = {
      // The unnamed file, shown by the number strace knew it by.
      {"the new return's close", "close", [&](const std::string& t) { return has(t, "/new/#"); }, false, EIO,
       "Cannot write 1993 tax return:", "SMITH.R93", 8},
      {"the new folder's opening for its sync", "openat",
       [&](const std::string& t) { return has(t, newFolder + ", \".\"") && has(t, "O_DIRECTORY"); }, true, EACCES,
       "Cannot sync 1993 tax return folder:", "NEW", 8},
      // As any report that cannot be written: said, and the run's status
      // is its returns'.
      {"the report's sync", "fdatasync", [&](const std::string& t) { return has(t, report); }, false, EIO,
       "Cannot write report file:", "report.txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emptyFolder("new");
    std::filesystem::remove(dir / "report.txt");
    TracedRun whole = traced(c.call, "", args, "x");
    ASSERT_EQ(whole.run.status, 0) << whole.run.errors;
    size_t count = countOfCall(whole.calls, c.call, c.matches, c.last);
    ASSERT_NE(count, 0u) << "the run made no such call";

    emptyFolder("new");
    std::filesystem::remove(dir / "report.txt");
    TracedRun run = traced(c.call, std::string(c.call) + ":error=" + (c.error == EIO ? "EIO" : "EACCES") +
                                       ":when=" + std::to_string(count),
                           args, "x");
    ASSERT_NE(injectedCalls(run.calls), "");
    EXPECT_TRUE(c.matches(injectedCalls(run.calls))) << "the fault missed: " << injectedCalls(run.calls);
    EXPECT_EQ(run.run.status, c.status) << run.run.errors;
    expectFailure(run.run.errors, c.title, c.name, std::strerror(c.error));
    if (std::string(c.call) == "close") {
      EXPECT_TRUE(snapshot(dir / "new").empty()) << "a return whose close failed was left";
    }
  }
}

// The report and the removal of the control file reach the disk before the
// return program starts: a crash just after the hand-over leaves neither a
// report cut short nor a control file that starts the same batch again.
TEST_F(InjectedFaultTest, ReportAndControlFilesRemovalAreSyncedBeforeTheHandOver) {
  dir.write("old/SMITH.R92", sampleReturn("samples/SMITH.txt"));
  writeReturnProgram();
  emptyFolder("new");
  dir.write("RF.CTL", "  old\n  new\n  2SMITH\n");
  TracedRun run = traced("fsync,fdatasync,unlink,unlinkat,execve,write", "",
                         {"-XRF.CTL", "-Ytaxprog", "--report=report.txt"});
  ASSERT_EQ(run.run.status, 42) << run.run.errors;
  const std::string report = "<" + (dir / "report.txt") + ">";
  size_t lastReportWrite = 0, reportSync = 0, removal = 0, folderSync = 0, handOver = 0;
  for (size_t i = 0; i < run.calls.size(); ++i) {
    const Call& call = run.calls[i];
    if (call.name == "write" && has(call.text, report)) lastReportWrite = i + 1;
    if ((call.name == "fdatasync" || call.name == "fsync") && has(call.text, report)) reportSync = i + 1;
    if (removal == 0 && (call.name == "unlink" || call.name == "unlinkat") && strcasestr(call.text.c_str(), "RF.CTL")) {
      removal = i + 1;
    }
    if (removal != 0 && folderSync == 0 && call.name == "fsync" && has(call.text, "<" + dir.path + ">")) {
      folderSync = i + 1;
    }
    if (removal != 0 && handOver == 0 && call.name == "execve") handOver = i + 1;
  }
  ASSERT_NE(handOver, 0u) << "no hand-over in the trace";
  ASSERT_NE(lastReportWrite, 0u) << "no report written";
  EXPECT_GT(reportSync, lastReportWrite) << "the report was not synced after its last line";
  EXPECT_LT(reportSync, handOver) << "the report was not synced before the hand-over";
  ASSERT_NE(removal, 0u) << "the control file was not removed";
  EXPECT_NE(folderSync, 0u) << "the control file's folder was not synced after its removal";
  EXPECT_LT(folderSync, handOver) << "the control file's removal was synced after the hand-over";
}

// The process of the program that runs in `folder`, stopped by a signal
// (not just for a moment at a traced call), or 0.
pid_t stoppedProgramIn(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "cwd", error) != folder) continue;
    if (readWholeFile(entry.path() / "comm") != "rollfwd\n") continue;
    // Still stopped after a while: a traced call's stop lasts an instant.
    bool stopped = true;
    for (int i = 0; i < 20 && stopped; ++i) {
      std::string status = readWholeFile(entry.path() / "status");
      stopped = has(status, "State:\tt") || has(status, "State:\tT");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (stopped) return static_cast<pid_t>(std::stol(pid));
  }
  return 0;
}

// A link to an old return, followed because its owner owns its target, that
// is swapped for a link to root's private file between the look at its
// target and the open: what is opened is not what was looked at, and it is
// refused.
TEST_F(InjectedFaultTest, LinkSwappedBetweenItsCheckAndTheOpenIsRefused) {
  if (::geteuid() != 0) ROLLFWD_SKIP_UNLESS_CI("links of another user need root");
  filtered = false;
  const uid_t planter = 54321;
  dir.write("planter/SMITH.DAT", sampleReturn("samples/SMITH.txt"));
  ASSERT_EQ(::chown((dir / "planter/SMITH.DAT").c_str(), planter, planter), 0);
  dir.write("private/JONES.DAT", sampleReturn("samples/JONES.txt"));
  ASSERT_EQ(::chmod((dir / "private/JONES.DAT").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "old");
  auto plant = [&](const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), (dir / name).c_str()), 0);
    ASSERT_EQ(::lchown((dir / name).c_str(), planter, planter), 0);
  };
  const std::vector<std::string> args{"-2", "-Aold", "-Cnew", "-BSMITH"};

  // Where the look at the link's target falls: right after the look at the
  // link itself.
  emptyFolder("new");
  ASSERT_NO_FATAL_FAILURE(plant("../planter/SMITH.DAT", "old/SMITH.R92"));
  TracedRun whole = traced("newfstatat", "", args, "x");
  ASSERT_EQ(whole.run.status, 0) << whole.run.errors;
  ASSERT_TRUE(dir.has("new/SMITH.R93")) << "the link was not followed";
  size_t atLink = countOfCall(whole.calls, "newfstatat", [](const std::string& t) {
    return has(t, "\"SMITH.R92\"") && has(t, "S_IFLNK") && has(t, "AT_SYMLINK_NOFOLLOW");
  });
  ASSERT_NE(atLink, 0u) << "the link was not looked at";

  emptyFolder("new");
  std::filesystem::remove(dir / "old/SMITH.R92");
  ASSERT_NO_FATAL_FAILURE(plant("../planter/SMITH.DAT", "old/SMITH.R92"));
  ProgramRun run;
  std::thread program([&] {
    run = tracedFaults("newfstatat", {"newfstatat:signal=SIGSTOP:when=" + std::to_string(atLink + 1)}, args, "x").run;
  });
  pid_t stopped = 0;
  for (int i = 0; i < 400 && stopped == 0; ++i) {
    stopped = stoppedProgramIn(dir.path);
    if (stopped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (stopped != 0) {
    ASSERT_NO_FATAL_FAILURE(plant("../private/JONES.DAT", "old/.swap"));
    EXPECT_EQ(::rename((dir / "old/.swap").c_str(), (dir / "old/SMITH.R92").c_str()), 0);
    ::kill(stopped, SIGCONT);
  }
  program.join();
  if (stopped == 0) {
    // A run stopped where it was not looked for would stay stopped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path() / "cwd", error) == dir.path &&
          readWholeFile(entry.path() / "comm") == "rollfwd\n") {
        ::kill(static_cast<pid_t>(std::stol(entry.path().filename().string())), SIGKILL);
      }
    }
  }
  ASSERT_NE(stopped, 0) << "the run never stopped at the look at the link's target";
  EXPECT_EQ(run.status, 7) << run.errors;
  expectFailure(run.errors, "Cannot open 1992 tax return:", "SMITH.R92", std::strerror(EACCES));
  EXPECT_FALSE(dir.has("new/SMITH.R93")) << "root's private return was converted through the swapped link";
}

// ---------------------------------------------------------------------------
// A replaced return whose owner or mode cannot be kept.

// An owner and group that cannot be given leave the replacement the run's
// own, without its group's bits. Bits or attributes that cannot be set, and
// a last rename that fails, leave the return as it was.
TEST_F(InjectedFaultTest, ReturnWhoseOwnerCannotBeKeptIsTheRunsAndOneWhoseModeOrAttributesCannotBeIsNotReplaced) {
  if (::geteuid() != 0) ROLLFWD_SKIP_UNLESS_CI("giving a file to another user needs root");
  dir.write("old/SMITH.R92", sampleReturn("samples/SMITH.txt"));
  ASSERT_EQ(::chown((dir / "old/SMITH.R92").c_str(), 54321, 54321), 0);
  ASSERT_EQ(::chmod((dir / "old/SMITH.R92").c_str(), 0640), 0);
  const std::string existing = "AN EXISTING 1993 RETURN";
  struct Case {
    const char* call;
    int error;
    const char* title;  // null: replaced
    uid_t uid;
    gid_t gid;
    mode_t mode;
  } cases[] = {
      {"fchown", EPERM, nullptr, 0, 0, 0600},
      {"fchmod", EPERM, "Cannot open 1993 tax return:", 54321, 54321, 0640},
      // The replaced return's own attribute, an access list among them:
      // its list that cannot be read, and one that cannot be set.
      {"llistxattr", EIO, "Cannot open 1993 tax return:", 54321, 54321, 0640},
      {"fsetxattr", EIO, "Cannot open 1993 tax return:", 54321, 54321, 0640},
      // Refused: a user's own attribute is no system label to go without.
      {"fsetxattr", EPERM, "Cannot open 1993 tax return:", 54321, 54321, 0640},
      // The last step, from the hidden name the new file was linked in at.
      {"renameat", EIO, "Cannot write 1993 tax return:", 54321, 54321, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::strerror(c.error));
    const bool replaced = c.title == nullptr;
    emptyFolder("new");
    dir.write("new/SMITH.R93", existing);
    ASSERT_EQ(::chown((dir / "new/SMITH.R93").c_str(), 54321, 54321), 0);
    ASSERT_EQ(::chmod((dir / "new/SMITH.R93").c_str(), 0640), 0);
    const char note[] = "client 17";
    if (::setxattr((dir / "new/SMITH.R93").c_str(), "user.note", note, sizeof note, 0) != 0) {
      ROLLFWD_SKIP_UNLESS_CI(std::string("no user attributes in /tmp: ") + std::strerror(errno));
    }

    // "x" for the banner, "Y" to replace.
    TracedRun run = traced(c.call, std::string(c.call) + ":error=" + (c.error == EIO ? "EIO" : "EPERM"),
                           {"-2", "-Aold", "-Cnew"}, "xY");
    ASSERT_NE(injectedCalls(run.calls), "") << "the run made no " << c.call;
    EXPECT_EQ(run.run.status, replaced ? 0 : 8) << run.run.errors;
    if (!replaced) expectFailure(run.run.errors, c.title, "SMITH.R93", std::strerror(c.error));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new/SMITH.R93").c_str(), &st), 0);
    std::string bytes = readWholeFile(dir / "new/SMITH.R93");
    EXPECT_EQ(bytes != existing, replaced) << bytes.size() << " bytes";
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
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

// Hosts without unnamed files (O_TMPFILE refused), without renames that keep
// a name and without links, each road taken for real by making those calls
// fail. On each: files planted at the very names the run picks first, links
// among them, are neither followed nor adopted; a return that another desk
// writes under its name while it is being written is asked about and kept;
// a replacement keeps the replaced return's mode; and no hidden file is
// left.
TEST_F(InjectedFaultTest, HostsWithoutUnnamedFilesOrLinksTakeNoNameThatIsNotFree) {
  for (const char* name : {"BROWN", "JONES", "SMITH"}) {
    dir.write(std::string("old/") + name + ".R92", sampleReturn(std::string("samples/") + name + ".txt"));
  }
  emptyFolder("reference");
  ProgramRun reference = runProgram(buildDirectory() + "/rollfwd", {"-2", "-Aold", "-Creference"}, dir.path, "x");
  ASSERT_EQ(reference.status, 0) << reference.errors;
  auto expected = snapshot(dir / "reference");
  ASSERT_EQ(expected.size(), 3u);
  dir.write("elsewhere/victim.txt", "THE VICTIM'S OWN BYTES\n");
  const std::string existing = "AN EXISTING 1993 RETURN";
  const std::string otherDesks = "ANOTHER DESK'S 1993 RETURN";
  // Keys: the banner, Y to replace BROWN.R93, n to keep the SMITH.R93 that
  // another desk wrote meanwhile.
  const std::string keys = "xYn";
  const std::vector<std::string> args{"-2", "-Aold", "-Cnew"};
  // Planted before the program starts, at the first hidden names of each
  // return: ordinary files and links to the victim in turn.
  std::string plant;
  for (const char* name : {"BROWN", "JONES", "SMITH"}) {
    for (int n = 0; n < 6; ++n) {
      std::string hidden = "new/" + hiddenNameStart(name, "'$$'") + std::to_string(n) + ".TMP";
      plant += n % 2 == 0 ? "echo PLANTED > '" + hidden + "'\n" : "ln -s ../elsewhere/victim.txt '" + hidden + "'\n";
    }
  }
  auto reset = [&] {
    emptyFolder("new");
    dir.write("new/BROWN.R93", existing);
    ASSERT_EQ(::chmod((dir / "new/BROWN.R93").c_str(), 0640), 0);
  };

  // Which of the program's openat calls is its first unnamed file.
  reset();
  TracedRun whole = tracedFaults("openat", {}, args, keys, plant);
  const size_t unnamedAt =
      countOfCall(whole.calls, "openat", [](const std::string& text) { return text.find("O_TMPFILE") != std::string::npos; });
  ASSERT_NE(unnamedAt, 0u) << "the run made no unnamed file";
  const std::string noUnnamed = "openat:error=EOPNOTSUPP:when=" + std::to_string(unnamedAt);

  // The delay holds each rename a while, so that the other desk's return
  // comes before the name is taken.
  struct Case {
    const char* host;
    std::vector<std::string> injects;
  } cases[] = {
      {"no unnamed files", {noUnnamed, "renameat2:delay_enter=250000"}},
      {"no unnamed files nor renames that keep a name", {noUnnamed, "renameat2:error=EINVAL:delay_enter=250000"}},
      {"no unnamed files, renames that keep a name nor links",
       {noUnnamed, "renameat2:error=EINVAL:delay_enter=250000", "linkat:error=EPERM"}},
      {"unnamed files that cannot be linked in, no renames that keep a name",
       {"linkat:error=EOPNOTSUPP", "renameat2:error=EINVAL:delay_enter=250000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    reset();
    // Another desk writes SMITH.R93 once this run's hidden file for it
    // stands in the folder, and never over anything.
    // Meanwhile the hidden file of the replacement must never be open to
    // more than the return it replaces: its widest bits seen.
    std::atomic<bool> done{false};
    std::string desk;
    mode_t widest = 0;
    std::thread otherDesk([&] {
      while (!done) {
        for (const auto& entry : std::filesystem::directory_iterator(dir / "new")) {
          std::string name = entry.path().filename().string();
          // Not one of the planted names, counted 0 to 5.
          size_t count = name.rfind('-');
          if (name[0] != '.' || count == std::string::npos || std::atoi(name.c_str() + count + 1) < 6) continue;
          if (name.rfind(".BROWN.", 0) == 0) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) == 0) widest |= st.st_mode & 07777;
            continue;
          }
          if (name.rfind(".SMITH.", 0) != 0) continue;
          int fd = ::open((dir / "new/SMITH.R93").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
          if (fd < 0) {
            desk = "SMITH.R93 stood before the other desk wrote it";
          } else {
            desk = ::write(fd, otherDesks.data(), otherDesks.size()) == static_cast<ssize_t>(otherDesks.size())
                       ? "written"
                       : "not written";
            ::close(fd);
          }
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // The replacement's bits are set after a while.
    std::vector<std::string> injects = c.injects;
    injects.push_back("fchmod:delay_enter=150000");
    TracedRun run = tracedFaults("openat,renameat2,linkat,fchmod", injects, args, keys, plant);
    done = true;
    otherDesk.join();
    ASSERT_NE(injectedCalls(run.calls), "") << "no call was made to fail: " << run.run.errors;
    ASSERT_EQ(desk, "written");
    // A return skipped at the question ends the run with 8.
    EXPECT_EQ(run.run.status, 8) << run.run.errors;
    EXPECT_NE(run.run.errors.find("Converting... NEW\\SMITH.R93\n"
                                  "A 1993 tax return already exists named: NEW\\SMITH.R93\n"),
              std::string::npos)
        << run.run.errors;

    auto after = snapshot(dir / "new");
    EXPECT_EQ(after["BROWN.R93"], expected["BROWN.R93"]);
    EXPECT_EQ(after["JONES.R93"], expected["JONES.R93"]);
    EXPECT_EQ(after["SMITH.R93"], otherDesks);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new/BROWN.R93").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(widest & ~0640u, 0u) << "the replacement's hidden file was " << std::oct << widest;
    EXPECT_EQ(readWholeFile(dir / "elsewhere/victim.txt"), "THE VICTIM'S OWN BYTES\n");
    size_t planted = 0;
    for (const auto& [name, bytes] : after) {
      if (name[0] != '.') continue;
      bool link = std::filesystem::is_symlink(dir / ("new/" + name));
      EXPECT_TRUE(link ? std::filesystem::read_symlink(dir / ("new/" + name)) == "../elsewhere/victim.txt"
                       : bytes == "PLANTED\n")
          << "left in the new folder: " << name << " (" << bytes.size() << " bytes)";
      ++planted;
    }
    EXPECT_EQ(planted, 18u) << "planted files gone or hidden files left";
  }
}

// ---------------------------------------------------------------------------
// Shares: hidden temporary files (no unnamed files: /proc looks absent).

// A share that renames no open file (EBUSY) gets the temporary file closed
// and the rename tried again; a temporary file that cannot be removed after
// a failure is told, with its name and the host's reason.
TEST_F(InjectedFaultTest, SharesGetTheTemporaryClosedBeforeTheRenameAndAreToldOfOneLeftBehind) {
  dir.write("old/SMITH.R92", sampleReturn("samples/SMITH.txt"));
  emptyFolder("reference");
  ProgramRun reference = runProgram(buildDirectory() + "/rollfwd", {"-2", "-Aold", "-Creference"}, dir.path, "x");
  ASSERT_EQ(reference.status, 0) << reference.errors;
  const std::string converted = readWholeFile(dir / "reference/SMITH.R93");

  // The first rename refused as a share refuses that of an open file.
  emptyFolder("new");
  TracedRun busy = tracedFaults("access,close,renameat2", {"access:error=ENOENT", "renameat2:error=EBUSY:when=1"},
                                {"-2", "-Aold", "-Cnew"}, "x");
  ASSERT_NE(injectedCalls(busy.calls).find(".TMP"), std::string::npos) << "no rename was refused";
  EXPECT_EQ(busy.run.status, 0) << busy.run.errors;
  EXPECT_TRUE(readWholeFile(dir / "new/SMITH.R93") == converted) << "SMITH.R93 is not the return converted";
  // The retried rename comes after the file's close.
  size_t refused = busy.calls.size(), closed = busy.calls.size(), renamed = busy.calls.size();
  for (size_t i = 0; i < busy.calls.size(); ++i) {
    const Call& call = busy.calls[i];
    if (call.injected && refused == busy.calls.size()) refused = i;
    if (i > refused && call.name == "close" && call.text.find(".TMP") != std::string::npos) closed = std::min(closed, i);
    if (i > refused && call.name == "renameat2" && call.result == 0) renamed = std::min(renamed, i);
  }
  EXPECT_LT(closed, renamed) << "the rename was not tried again after the close";

  // A replacement whose data cannot reach the disk, on a share that then
  // refuses to remove its temporary file.
  emptyFolder("new");
  dir.write("new/SMITH.R93", "AN EXISTING RETURN");
  TracedRun kept = tracedFaults("access,fdatasync,unlinkat",
                                {"access:error=ENOENT", "fdatasync:error=EIO", "unlinkat:error=EACCES"},
                                {"-2", "-Aold", "-Cnew"}, "xY");
  EXPECT_EQ(kept.run.status, 8) << kept.run.errors;
  expectFailure(kept.run.errors, "Cannot write 1993 tax return:", "SMITH.R93", std::strerror(EIO));
  std::string hidden;
  for (const auto& [name, bytes] : snapshot(dir / "new")) {
    if (name[0] == '.') hidden = name;
  }
  ASSERT_NE(hidden, "") << "the injected fault removed the temporary file after all";
  expectFailure(kept.run.errors, "Cannot remove temporary file:", hidden, std::strerror(EACCES));
  EXPECT_EQ(readWholeFile(dir / "new/SMITH.R93"), "AN EXISTING RETURN");
}

}  // namespace
}  // namespace rollfwd
