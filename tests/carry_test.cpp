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

#include "returns/byte_order.h"
#include "returns/record_format.h"
#include "returns/records.h"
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

// The number after "name": in one JSON object of the report, from `at` on;
// -1 when it has none.
long jsonNumber(const std::string& line, const std::string& name, size_t at = 0) {
  size_t found = line.find("\"" + name + "\":", at);
  return found == std::string::npos ? -1 : std::strtol(line.c_str() + found + name.size() + 3, nullptr, 10);
}

// Holds the JSON report of a return against the new return rollfwd wrote,
// record by record in the order it writes them: each kept form's parent and
// the link lines after it, and each data record's line and, for a summed
// line, its amount as the written record holds it (the value bytes it has,
// up to four).
void expectReportAsWritten(const std::vector<std::string>& json, const std::string& written) {
  std::vector<FramedRecord> records;
  const auto* bytes = reinterpret_cast<const uint8_t*>(written.data());
  FramedRecord framed;
  for (size_t at = kHeaderRecordSize; frameRecord(bytes, written.size(), at, framed); at += framed.length) {
    ASSERT_EQ(framed.damage, RecordDamage::kNone) << "at " << at;
    records.push_back(framed);
    if (framed.type == kEndType) break;
  }
  size_t next = 0;
  auto take = [&](uint8_t type) -> const uint8_t* {
    if (next >= records.size() || records[next].type != type) return nullptr;
    return records[next++].bytes;
  };
  for (const std::string& line : json) {
    SCOPED_TRACE(line);
    if (line.find("\"fate\":\"kept\"") != std::string::npos) {
      const uint8_t* form = take(kFormType);
      ASSERT_NE(form, nullptr);
      FormEntry entry = formEntryOf(form);
      EXPECT_EQ(entry.formCode, jsonNumber(line, "newForm"));
      EXPECT_EQ(entry.copy, jsonNumber(line, "newCopy"));
      EXPECT_EQ(entry.parentCode, jsonNumber(line, "parentForm"));
      EXPECT_EQ(entry.parentCopy, jsonNumber(line, "parentCopy"));
      EXPECT_EQ(entry.parentLine, jsonNumber(line, "parentLine"));
      for (size_t at = line.find("{\"line\":"); at != std::string::npos; at = line.find("{\"line\":", at + 1)) {
        const uint8_t* link = take(kDataType);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(getU16(link + kLineNumberOffset), jsonNumber(line, "line", at));
        EXPECT_EQ(link[kLinkOffset], jsonNumber(line, "link", at));
      }
    } else if (line.find("\"fate\":\"carried\"") != std::string::npos ||
               line.find("\"fate\":\"summed\"") != std::string::npos ||
               line.find("\"fate\":\"zeroed\"") != std::string::npos) {
      const uint8_t* data = take(kDataType);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(getU16(data + kLineNumberOffset), jsonNumber(line, "newLine"));
      if (line.find("\"fate\":\"summed\"") == std::string::npos) continue;
      size_t length = getU16(data);
      uint32_t held = 0;
      for (size_t i = kValueOffset; i < length && i < kAmountEnd; ++i) {
        held |= uint32_t{data[i]} << (8 * (i - kValueOffset));
      }
      long amount = length >= kAmountEnd ? static_cast<long>(static_cast<int32_t>(held)) : static_cast<long>(held);
      EXPECT_EQ(jsonNumber(line, "total"), amount);
    }
  }
}

// Summed lines whose amount field is short or absent: the sum is computed
// on four bytes, the record written keeps only the bytes it has.
const char kShortAmounts[] =
    "header stamp=\"RETURN92\"\n"
    "form code=1 title=\"MAIN\"\n"
    "data line=0 text=\"JOHN\"\n"
    "form code=48\n"
    "data line=21 amount=1000\n"
    "data line=25 kind=5 hex=05\n"
    "form code=15\n"
    "data line=78 amount=1005\n"
    "data line=88 kind=5\n"
    "form code=15 copy=2\n"
    "data line=64 amount=70000\n"
    "data line=74 kind=5 hex=1027\n"
    "end\n"
    "trailer old\n";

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
  std::vector<uint8_t> shortAmounts;
  std::string error;
  ASSERT_TRUE(buildReturnFromText(kShortAmounts, shortAmounts, error)) << error;
  dir.write("old/SHORT.R92", std::string(shortAmounts.begin(), shortAmounts.end()));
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
      expectReportAsWritten(reportCarry(std::vector<uint8_t>(bytes.begin(), bytes.end()), level[0], true).lines,
                            readWholeFile(newPath));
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

// Output that cannot be written is a failure of every command, with the
// host's reason.
TEST(RetfileProgramTest, OutputThatCannotBeWrittenHasItsReason) {
  TestDirectory dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string retfile = buildDirectory() + "/retfile";
  std::filesystem::create_directories(dir / "old");
  ProgramRun built =
      runProgram(retfile, {"build", sourceDirectory() + "/samples/JONES.txt", dir / "old/JONES.R92"}, dir.path);
  ASSERT_EQ(built.status, 0) << built.errors;
  if (!std::filesystem::exists("/dev/full")) ROLLFWD_SKIP_UNLESS_CI("no /dev/full");
  for (const char* command : {"dump old/JONES.R92", "dump --json old/JONES.R92", "check old/JONES.R92",
                              "carry old/JONES.R92", "carry --summary old"}) {
    SCOPED_TRACE(command);
    ProgramRun run = runProgram("/bin/sh", {"-c", retfile + " " + command + " >/dev/full"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "retfile: cannot write the output: No space left on device\n");
  }
}

// The benchmark's generator makes its folder, parents and all, or says why
// it cannot.
TEST(RetfileProgramTest, MakeReturnsMakesItsFolder) {
  TestDirectory dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string generator = buildDirectory() + "/bench/bench_make_returns";
  if (!std::filesystem::exists(generator)) ROLLFWD_SKIP_UNLESS_CI("bench_make_returns is not built");
  ProgramRun made = runProgram(generator, {dir / "a/b/1992", "2"}, dir.path);
  EXPECT_EQ(made.status, 0) << made.errors;
  EXPECT_TRUE(dir.has("a/b/1992/R0000002.R92"));
  dir.write("afile", "");
  ProgramRun refused = runProgram(generator, {dir / "afile/1992", "2"}, dir.path);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.errors.find("cannot make " + dir / "afile/1992" + ": Not a directory\n"), std::string::npos)
      << refused.errors;
}

}  // namespace
}  // namespace rollfwd
