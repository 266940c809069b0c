// The carry report held against what rollfwd itself writes: for every return
// of a folder (the samples, a generated corpus and a cut return), at both
// levels, the records the report says the new return holds are those of the
// file rollfwd writes, read back through `retfile dump`, and the report's
// result is rollfwd's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_support.h"
#include "tests/skip_support.h"
#include "tools/carry_report.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

// The records of a new return as `retfile dump` prints them, in the words of
// CarryReport::newRecords.
std::vector<std::string> dumpedRecords(const std::string& dump) {
  std::vector<std::string> records;
  std::istringstream lines(dump);
  std::string line;
  auto field = [&](const std::string& name) {
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return std::string("?");
    at += name.size() + 2;
    return line.substr(at, line.find(' ', at) - at);
  };
  while (std::getline(lines, line)) {
    std::string word = line.substr(0, line.find(' '));
    if (word == "header" || word == "end") records.push_back(word);
    if (word == "form") records.push_back("form " + field("code") + " copy " + field("copy"));
    if (word == "data") records.push_back("data line " + field("line"));
  }
  return records;
}

TEST(CarryReportProgramTest, SaysWhatRollfwdWritesForEveryReturn) {
  TestDirectory dir;
  ASSERT_FALSE(dir.path.empty());
  std::filesystem::create_directories(dir / "old");
  const std::string build = buildDirectory();
  const std::string retfile = build + "/retfile";
  for (const auto& entry : std::filesystem::directory_iterator(sourceDirectory() + "/samples")) {
    if (entry.path().extension() != ".txt") continue;
    std::string name = entry.path().stem().string();
    ProgramRun built = runProgram(retfile, {"build", entry.path().string(), dir / ("old/" + name + ".R92")}, dir.path);
    ASSERT_EQ(built.status, 0) << built.errors;
  }
  ProgramRun generated = runProgram(build + "/bench/bench_make_returns", {dir / "old", "40", "15"}, dir.path);
  if (generated.status != 0) ROLLFWD_SKIP_UNLESS_CI("bench_make_returns is not built");
  std::string smith = readWholeFile(dir / "old/SMITH.R92");
  dir.write("old/CUT.R92", smith.substr(0, 300));

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "old")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());

  for (const char* level : {"1", "2"}) {
    SCOPED_TRACE(std::string("level ") + level);
    std::string folder = std::string("new") + level;
    std::filesystem::create_directories(dir / folder);
    ProgramRun converted = runProgram(build + "/rollfwd", {std::string("-") + level, "-Aold", "-C" + folder}, dir.path, "x");
    ProgramRun summary = runProgram(retfile, {"carry", "--summary", std::string("-") + level, dir / "old"}, dir.path);
    EXPECT_EQ(summary.status, 1) << "the cut return would be refused";

    int converts = 0;
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      std::string bytes = readWholeFile(dir / ("old/" + name));
      CarryReport report = reportCarry(std::vector<uint8_t>(bytes.begin(), bytes.end()), level[0], false);
      std::string stem = name.substr(0, name.find('.'));
      std::string newPath = dir / (folder + "/" + stem + ".R93");
      bool written = std::filesystem::exists(newPath);
      EXPECT_EQ(written, report.result == ConversionResult::kConverted);
      EXPECT_NE(summary.output.find(carrySummaryLine(name, report)), std::string::npos) << summary.output;
      if (report.status == 0) ++converts;
      if (report.result == ConversionResult::kOldDamaged) {
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_NE(converted.errors.find("Cannot convert damaged 1992 tax return:\nOLD\\" + upper), std::string::npos)
            << converted.errors;
      }
      if (!written) continue;
      ProgramRun dump = runProgram(retfile, {"dump", newPath}, dir.path);
      ASSERT_EQ(dump.status, 0) << dump.errors;
      EXPECT_EQ(dumpedRecords(dump.output), report.newRecords);
    }
    EXPECT_EQ(converts, static_cast<int>(names.size()) - 1);
    EXPECT_NE(summary.output.find("total: " + std::to_string(names.size()) + " returns, " +
                                  std::to_string(converts) + " would convert, 1 refused"),
              std::string::npos)
        << summary.output;
  }
}

// A folder the run refuses before it reads a return is refused by the dry
// run too, in the run's words, with the host's reason and the run's status:
// a misspelt folder must not pass the pre-season check.
TEST(CarryReportProgramTest, SummaryRefusesAFolderAsTheRunDoes) {
  TestDirectory dir;
  ASSERT_FALSE(dir.path.empty());
  std::filesystem::create_directories(dir / "new");
  std::filesystem::create_directories(dir / "empty");
  dir.write("afile", "");
  dir.write("empty/NOTES.TXT", "not a return");
  struct Case {
    const char* folder;
    const char* message;  // the run's last line, on both programs' standard error
    const char* reason;   // the host's, after the folder on retfile's
  };
  const Case cases[] = {
      {"nosuch", "Invalid -A parameter (drive for 1992 returns).", "No such file or directory"},
      {"afile", "Invalid -A parameter (drive for 1992 returns).", "Not a directory"},
      {"empty", "1992 tax return file not found.", nullptr},
  };
  const std::string build = buildDirectory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ProgramRun run = runProgram(build + "/rollfwd", {std::string("-A") + c.folder, "-Cnew"}, dir.path);
    ProgramRun dry = runProgram(build + "/retfile", {"carry", "--summary", c.folder}, dir.path);
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_EQ(dry.status, run.status);
    EXPECT_EQ(dry.output, "");
    std::string said = std::string("retfile: ") + c.message + " " + c.folder;
    if (c.reason != nullptr) said += std::string(": ") + c.reason;
    EXPECT_EQ(dry.errors, said + "\n");
  }
}

}  // namespace
}  // namespace rollfwd
