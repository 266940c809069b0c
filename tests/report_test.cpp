// The run's report as the office and the main tax program get it from the
// built program: on a generated folder with damaged, missing, read-only and
// skipped returns, a converted return's line is the one `retfile carry
// --summary` gives, every other return has its outcome and reason, the
// total adds up, and the return program of a batch run reads every line;
// a run killed at a random moment leaves every return it wrote reported.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/run_support.h"
#include "tests/skip_support.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

std::string nameOf(const std::string& line) { return line.substr(0, line.find(": ")); }

TEST(ReportTest, BatchRunReportsEveryReturnInTheSummarysWordsAndTheReturnProgramReadsItWhole) {
  TestDirectory dir;
  const std::string build = buildDirectory();
  if (runProgram(build + "/bench/bench_make_returns", {dir / "old", "30", "26"}, dir.path).status != 0) {
    ROLLFWD_SKIP_UNLESS_CI("bench_make_returns is not built");
  }
  std::filesystem::create_directories(dir / "new");
  // A return cut short, one marked read-only, one whose new return stands
  // (the question is answered N), and a control line naming no return.
  std::string first = readWholeFile(dir / "old/R0000001.R92");
  dir.write("old/R0000001.R92", first.substr(0, 50));  // inside its first form record
  ASSERT_EQ(::chmod((dir / "old/R0000002.R92").c_str(), 0444), 0);
  dir.write("new/R0000003.R93", "stands");
  std::string control = "  old\n  new\n";
  for (int i = 1; i <= 30; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "  2R%07d\n", i);
    control += line;
    if (i == 15) control += "  2MISSING\n";
  }
  dir.write("RUN.CTL", control);
  dir.write("tax.sh", "#!/bin/sh\ncat report.txt > seen.txt\n");
  ASSERT_EQ(::chmod((dir / "tax.sh").c_str(), 0755), 0);

  ProgramRun summary = runProgram(build + "/retfile", {"carry", "--summary", "-2", "old"}, dir.path);
  ProgramRun run = runProgram(build + "/rollfwd", {"-XRUN.CTL", "-Y" + (dir / "tax.sh"), "--report=report.txt"},
                              dir.path, "N");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_FALSE(dir.has("RUN.CTL"));

  std::map<std::string, std::string> summaryLines;
  for (const std::string& line : linesOf(summary.output)) summaryLines[nameOf(line)] = line;
  const std::string report = readWholeFile(dir / "report.txt");
  EXPECT_EQ(readWholeFile(dir / "seen.txt"), report);
  std::vector<std::string> lines = linesOf(report);
  ASSERT_EQ(lines.size(), 33u) << report;
  EXPECT_EQ(lines[0].rfind("conversion run ", 0), 0u) << lines[0];
  // The places as host paths, whole from the root.
  EXPECT_NE(lines[0].find(": level 2, old returns " + (dir / "old") + ", new returns " + (dir / "new") +
                          ", control file " + (dir / "RUN.CTL")),
            std::string::npos)
      << lines[0];

  const std::map<std::string, std::string> others = {
      {"R0000001.R92", "R0000001.R92: damaged: record 2 at offset 41: record of 41 bytes cut short at 9 (status 7)"},
      {"R0000002.R92",
       std::string("R0000002.R92: not converted: Cannot open 1992 tax return: ") + std::strerror(EACCES) + " (status 7)"},
      {"R0000003.R92", "R0000003.R92: skipped at the question (status 8)"},
      {"MISSING.R92",
       std::string("MISSING.R92: not converted: Cannot open 1992 tax return: ") + std::strerror(ENOENT) + " (status 7)"},
  };
  int converted = 0;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string name = nameOf(lines[i]);
    SCOPED_TRACE(name);
    if (auto other = others.find(name); other != others.end()) {
      EXPECT_EQ(lines[i], other->second);
      continue;
    }
    ++converted;
    EXPECT_EQ(lines[i], summaryLines[name]);
    EXPECT_TRUE(dir.has("new/" + name.substr(0, name.size() - 3) + "R93"));
  }
  EXPECT_EQ(converted, 27);
  // The 27 generated returns' sums, as the generator makes them from its seed.
  EXPECT_EQ(lines.back(),
            "total: 31 returns, 27 converted, 4 not converted; forms 899 kept, 311 removed; lines 3838 carried, 146 "
            "summed, 259 zeroed, 2488 dropped, 159 moved");
}

// A report at a FIFO (without a reader), a folder, a device or a socket is
// refused at once, never waited on: the batch run stops before its first
// return with status 3, its message, path and reason in the log, and the
// control file kept for the main tax program.
TEST(ReportTest, ReportThatIsNoOrdinaryFileStopsTheRunAtOnceAndKeepsTheControlFile) {
  TestDirectory dir;
  std::filesystem::create_directories(dir / "old");
  std::filesystem::create_directories(dir / "new");
  std::filesystem::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "socket").c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::symlink("/dev/null", (dir / "device").c_str()), 0);
  ASSERT_EQ(runProgram(buildDirectory() + "/retfile",
                       {"build", sourceDirectory() + "/tests/data/convert_basic.txt", "old/SMITH.R92"}, dir.path)
                .status,
            0);
  struct Case {
    const char* report;
    std::string reason;
  } cases[] = {
      {"fifo", "not an ordinary file"},   {"folder", std::strerror(EISDIR)},
      {"socket", "not an ordinary file"}, {"device", "not an ordinary file"},  // a link to one
      {"/dev/null", "not an ordinary file"},
  };
  for (const Case& c : cases) {
    const char* report = c.report;
    SCOPED_TRACE(report);
    dir.write("RUN.CTL", "  old\n  new\n  2SMITH\n");
    const auto start = std::chrono::steady_clock::now();
    ProgramRun run =
        runProgram(buildDirectory() + "/rollfwd", {"-XRUN.CTL", "-Y/bin/true", std::string("--report=") + report},
                   dir.path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.errors.find(std::string("Cannot open report file:\n") + report + "\n" + c.reason + "\n"),
              std::string::npos)
        << run.errors;
    EXPECT_TRUE(dir.has("RUN.CTL"));
    EXPECT_FALSE(dir.has("new/SMITH.R93"));
  }
  ::close(listener);
}

// The first line names the folders and the control file as the host does,
// whole from the root, however they were given: a short folder name in
// another letter case, a DOS-shaped path, a control file named relatively;
// and every level the return lines ask for, not only the first line's.
TEST(ReportTest, FirstLineGivesHostPathsThatExistAndTheLevelsOfTheRun) {
  TestDirectory dir;
  const std::string build = buildDirectory();
  std::filesystem::create_directories(dir / "ab");
  std::filesystem::create_directories(dir / "new");
  for (const char* name : {"SMITH", "JONES"}) {
    ASSERT_EQ(runProgram(build + "/retfile",
                         {"build", sourceDirectory() + "/samples/" + name + ".txt", std::string("ab/") + name + ".R92"},
                         dir.path)
                  .status,
              0);
  }
  std::string dosNew = "C:" + (dir / "NEW");
  std::replace(dosNew.begin(), dosNew.end(), '/', '\\');
  ASSERT_LE(dosNew.size(), 69u) << "the temporary folder's path is too long for a control line's folder";
  dir.write("RUN.CTL", "  AB\n  " + dosNew + "\n  2SMITH\n  3NONE\n  1JONES\n");
  ProgramRun run = runProgram(build + "/rollfwd",
                              {"-XRUN.CTL", "-Y/bin/true", "--report=report.txt", "--report-json=report.json"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.errors;

  const std::vector<std::string> text = linesOf(readWholeFile(dir / "report.txt"));
  ASSERT_FALSE(text.empty());
  const std::string places = ": levels 1 and 2, old returns " + (dir / "ab") + ", new returns " + (dir / "new") +
                             ", control file " + (dir / "RUN.CTL");
  EXPECT_NE(text[0].find(places), std::string::npos) << text[0];
  const std::vector<std::string> json = linesOf(readWholeFile(dir / "report.json"));
  ASSERT_FALSE(json.empty());
  const std::string members = "\"levels\":[1,2],\"oldFolder\":\"" + (dir / "ab") + "\",\"newFolder\":\"" +
                              (dir / "new") + "\",\"controlFile\":\"" + (dir / "RUN.CTL") + "\"}";
  EXPECT_NE(json[0].find(members), std::string::npos) << json[0];

  // An interactive run in the working folder itself, whose name is beyond
  // ASCII: its path as the host spells it (UTF-8 here), and its one level.
  std::filesystem::create_directories(dir / "G\u00e9rard");
  dir.write("G\u00e9rard/SMITH.R92", readWholeFile(dir / "ab/SMITH.R92"));
  ProgramRun here = runProgram(build + "/rollfwd", {"-1", "--report=here.txt", "--report-json=here.json"},
                               dir / "G\u00e9rard", "x");
  EXPECT_EQ(here.status, 0) << here.errors;
  const std::vector<std::string> hereText = linesOf(readWholeFile(dir / "G\u00e9rard/here.txt"));
  ASSERT_FALSE(hereText.empty());
  const std::string hereFolder = dir / "G\xc3\xa9rard";
  EXPECT_NE(hereText[0].find(": level 1, old returns " + hereFolder + ", new returns " + hereFolder),
            std::string::npos)
      << hereText[0];
  const std::vector<std::string> hereJson = linesOf(readWholeFile(dir / "G\u00e9rard/here.json"));
  ASSERT_FALSE(hereJson.empty());
  EXPECT_NE(hereJson[0].find("\"levels\":[1],\"oldFolder\":\"" + hereFolder + "\""), std::string::npos) << hereJson[0];
}

// A report that would land on a return, standing or not, or on the control
// file would grow the return or go with the control file when it is
// removed: it is refused before anything is written, with the reason, and
// the run stops with status 3, the control file kept.
TEST(ReportTest, ReportOnAReturnOrOnTheControlFileIsRefusedBeforeAnythingIsWritten) {
  TestDirectory dir;
  std::filesystem::create_directories(dir / "1992");
  std::filesystem::create_directories(dir / "1993");
  ASSERT_EQ(runProgram(buildDirectory() + "/retfile",
                       {"build", sourceDirectory() + "/tests/data/convert_basic.txt", "1992/SMITH.R92"}, dir.path)
                .status,
            0);
  const std::string old = readWholeFile(dir / "1992/SMITH.R92");
  const std::string existing = "AN EXISTING 1993 RETURN";
  dir.write("1993/SMITH.R93", existing);
  const std::string control = "  1992\n  1993\n  2SMITH\n";
  std::filesystem::create_symlink("1993/SMITH.R93", dir / "to-return.txt");
  std::filesystem::create_symlink("CONV.CTL", dir / "to-control.txt");
  struct Case {
    std::string option;
    const char* reason;
  };
  const Case cases[] = {
      {"--report=1992/SMITH.R92", "it is a tax return"},
      {"--report=1993/SMITH.R93", "it is a tax return"},
      {"--report-json=1993/smith.r93", "it is a tax return"},
      {"--report=1993/JONES.R93", "it is a tax return"},  // none stands there yet
      {"--report=to-return.txt", "it is a tax return"},
      {"--report=CONV.CTL", "it is the control file"},
      {"--report-json=./1992/../CONV.CTL", "it is the control file"},
      {"--report=to-control.txt", "it is the control file"},
      {"--report=hard-link.txt", "it is the control file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    std::filesystem::remove(dir / "CONV.CTL");
    std::filesystem::remove(dir / "hard-link.txt");
    dir.write("CONV.CTL", control);
    std::filesystem::create_hard_link(dir / "CONV.CTL", dir / "hard-link.txt");
    ProgramRun run = runProgram(buildDirectory() + "/rollfwd", {"-XCONV.CTL", "-Y/bin/true", c.option}, dir.path, "N");
    EXPECT_EQ(run.status, 3) << run.errors;
    const std::string path = c.option.substr(c.option.find('=') + 1);
    EXPECT_NE(run.errors.find("Cannot open report file:\n" + path + "\n" + c.reason + "\n"), std::string::npos)
        << run.errors;
    EXPECT_EQ(readWholeFile(dir / "1992/SMITH.R92"), old);
    EXPECT_EQ(readWholeFile(dir / "1993/SMITH.R93"), existing);
    EXPECT_FALSE(dir.has("1993/JONES.R93"));
    EXPECT_EQ(readWholeFile(dir / "CONV.CTL"), control);
  }
}

// A run killed with SIGKILL cannot say anything more; what it wrote before
// stands. Every new return in the folder has its line, each line is whole,
// and the lines are in the order of the search. The run is killed at a
// random moment, and once more at a random moment after its first return
// took its name; ROLLFWD_TEST_SEED=N reruns the moments of a seed printed.
TEST(ReportTest, RunKilledAtARandomMomentLeavesEveryReturnItWroteReported) {
  TestDirectory dir;
  const std::string build = buildDirectory();
  if (runProgram(build + "/bench/bench_make_returns", {dir / "old", "1500", "9"}, dir.path).status != 0) {
    ROLLFWD_SKIP_UNLESS_CI("bench_make_returns is not built");
  }
  const char* given = std::getenv("ROLLFWD_TEST_SEED");
  const unsigned seed = given != nullptr && given[0] != '\0' ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                                             : std::random_device()();
  std::printf("seed %u (ROLLFWD_TEST_SEED=%u reruns it)\n", seed, seed);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);

  auto returnsIn = [&](const std::string& folder) {
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::string file = entry.path().filename().string();
      if (file[0] != '.') written.push_back(file.substr(0, 9) + "R92");
    }
    std::sort(written.begin(), written.end());
    return written;
  };
  for (bool afterFirstReturn : {false, true}) {
    const auto delay = std::chrono::milliseconds(
        afterFirstReturn ? std::uniform_int_distribution<int>(0, 30)(random)
                         : std::uniform_int_distribution<int>(20, 600)(random));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed " + std::to_string(delay.count()) + " ms after " +
                 (afterFirstReturn ? "its first return" : "its start"));
    std::filesystem::remove_all(dir / "new");
    std::filesystem::create_directories(dir / "new");
    std::filesystem::remove(dir / "report.txt");
    std::filesystem::remove(dir / "report.json");

    pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string program = build + "/rollfwd";
      ::execl(program.c_str(), program.c_str(), "-Aold", "-Cnew", "--report=report.txt", "--report-json=report.json",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (afterFirstReturn) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (returnsIn(dir / "new").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    const std::vector<std::string> written = returnsIn(dir / "new");
    if (afterFirstReturn) {
      // A quick machine may finish first: the reports must then be whole.
      ASSERT_FALSE(written.empty()) << "no return was written before the kill";
      RecordProperty("killed_after_first_return", WIFSIGNALED(status) ? "yes" : "ended first");
    }
    for (const char* name : {"report.txt", "report.json"}) {
      SCOPED_TRACE(name);
      const std::string report = readWholeFile(dir / name);
      // Killed before its first return, the run may not have begun the report.
      if (!report.empty()) {
        EXPECT_EQ(report.back(), '\n');
      }
      std::vector<std::string> lines = linesOf(report);
      std::vector<std::string> reported;
      for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].rfind("total: ", 0) == 0 || lines[i].rfind("{\"total\":", 0) == 0) continue;
        std::string line = lines[i];
        if (line[0] == '{') line = line.substr(11, 12);  // {"return":"R0000001.R92"
        reported.push_back(line.substr(0, 12));
      }
      // Every return reported was written, in the order written. Returns
      // take their names a group at a time, the group's lines following
      // once the folder is synced: a kill in between leaves at most that
      // one group (1024 returns at the most) named and not yet reported,
      // right after the last reported.
      ASSERT_LE(reported.size(), written.size());
      ASSERT_LE(written.size() - reported.size(), 1024u);
      for (size_t i = 0; i < reported.size(); ++i) EXPECT_EQ(reported[i], written[i]);
    }
  }
}

}  // namespace
}  // namespace rollfwd
