// The run's report as the driver and the conversion work write it, on
// in-memory files: a line per return as it finishes, in the summary's words
// for a converted one, the total, a labels run's lines, and what becomes of
// a report that cannot be opened or written.
#include "run/run_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "run/conversion_work.h"
#include "run/labels_work.h"
#include "run/run_driver.h"
#include "testing/faulty_file_system.h"
#include "testing/fixtures.h"
#include "testing/json_line.h"
#include "testing/memory_file_system.h"
#include "testing/scripted_terminal.h"

namespace rollfwd {
namespace {

// The reports as the return program would find them when it starts.
class ReadingProcess : public Process {
 public:
  // Keeps a reference to the file system, whose reports are looked at when the hand-over comes.
  explicit ReadingProcess(MemoryFileSystem& fs) : fs_(fs) {}
  std::map<std::string, std::string> seen;
  int handOvers = 0;
  Status handOver(const char*) override {
    ++handOvers;
    // A copy taken at this moment: lines appended or synced later do not show in it, so a test can
    // tell whether the sync came before the hand-over.
    seen = fs_.syncedReports;
    // Nothing is started, so the hand-over answers with a failure.
    return hostFailure(ENOENT);
  }

 private:
  MemoryFileSystem& fs_;
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // `start` moves past each line feed, so after the loop it stands at whatever follows the last
  // one.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // Text that ends in a line feed leaves `start` at its very end; anything left over is an
  // unfinished line. Empty text passes and gives no lines.
  EXPECT_EQ(start, text.size()) << "a line without its line feed";
  return lines;
}

using Members = std::map<std::string, std::string>;

// The line of the fixture's return, converted at level 2.
const std::string kConvertedA =
    "A.R92: converted; forms 3 kept, 2 removed; lines 6 carried, 1 summed, 0 zeroed, 5 dropped, 2 moved";

// Every line of a JSON report read by a strict reader: one object a line.
std::vector<Members> jsonLinesOf(const std::string& text) {
  std::vector<Members> objects;
  for (const std::string& line : linesOf(text)) {
    std::string error;
    Members members;
    EXPECT_TRUE(JsonLineReader::read(line, members, error)) << error << ": " << line;
    objects.push_back(members);
  }
  return objects;
}

// The carry counts of a return or a total, as members.
Members counts(const char* formsKept, const char* formsRemoved, const char* linesCarried, const char* linesSummed,
               const char* linesZeroed, const char* linesDropped, const char* linesMoved) {
  return {{"formsKept", formsKept},       {"formsRemoved", formsRemoved}, {"linesCarried", linesCarried},
          {"linesSummed", linesSummed},   {"linesZeroed", linesZeroed},   {"linesDropped", linesDropped},
          {"linesMoved", linesMoved}};
}

Members with(Members members, const Members& more) {
  members.insert(more.begin(), more.end());
  return members;
}

struct ReportTest : ::testing::Test {
  MemoryFileSystem fs;
  ScriptedTerminal terminal;
  Console console;
  ReadingProcess process{fs};
  ConversionWork work{fs, console};
  LabelsWork labels{fs, console};
  // Held by pointer so that a test with several runs can start each from a fresh state.
  std::unique_ptr<RunState> run = std::make_unique<RunState>();
  const std::vector<uint8_t> good = fixtureReturn("convert_basic.txt");
  const std::vector<uint8_t> allPruned = fixtureReturn("convert_all_pruned.txt");

  ReportTest() {
    console.terminal = &terminal;
    fs.addDirectory("C:\\OLD");
    fs.addDirectory("C:\\NEW");
  }

  void addText(const std::string& path, const std::string& text) {
    fs.addFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  }

  int runWith(std::vector<std::string> args) {
    args.insert(args.begin(), "ROLLFWD");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::FILE* errors = std::tmpfile();
    // 2026-12-26 06:09:42 UTC, shown in the local time of the test.
    int status = runDriver(static_cast<int>(argv.size()), argv.data(), *run,
                           {fs, console, process, work, labels, errors, 1798265382});
    std::fclose(errors);
    return status;
  }

  // What the run showed that mentions the report.
  std::vector<std::string> reportMessages() const {
    std::vector<std::string> shown;
    for (size_t i = 0; i < terminal.lines.size(); ++i) {
      // rfind with position 0 matches only at the start of a line.
      if (terminal.lines[i].rfind("Cannot open report file:", 0) == 0 ||
          terminal.lines[i].rfind("Cannot write report file:", 0) == 0) {
        // Takes the message with the path and the reason below it, or as much as the screen holds.
        // Each message adds its own three lines, so comparing the result with three lines also
        // proves that it was shown just once.
        shown.insert(shown.end(), terminal.lines.begin() + static_cast<long>(i),
                     terminal.lines.begin() + static_cast<long>(std::min(i + 3, terminal.lines.size())));
      }
    }
    return shown;
  }
};

// A group commit of two: A and F wait for their names while the lines of
// B to E wait behind A's; once F fills the group, both are made durable at
// once, named (F's name, taken meanwhile, asked about first), the folder
// synced, and only then are the lines written, in the returns' order and
// words. A step that cannot make the data durable names none of them.
TEST_F(ReportTest, GroupCommitWritesEachLineOnceItsReturnHasItsNameInTheReturnsOrder) {
  for (bool durable : {true, false}) {
    SCOPED_TRACE(durable ? "made durable" : "the data cannot be made durable");
    fs = MemoryFileSystem();
    fs.addDirectory("C:\\OLD");
    fs.addDirectory("C:\\NEW");
    run = std::make_unique<RunState>();
    terminal = ScriptedTerminal();
    console = Console();
    console.terminal = &terminal;
    fs.groupRoom = 2;
    fs.addFile("C:\\OLD\\A.R92", good);
    fs.addFile("C:\\OLD\\B.R92", {good.begin(), good.begin() + 60});
    fs.addFile("C:\\OLD\\C.R92", good);
    fs.addFile("C:\\NEW\\C.R93", {'O', 'L', 'D'});
    fs.addFile("C:\\OLD\\D.R92", good, true);
    fs.addFile("C:\\OLD\\E.R92", allPruned);
    fs.addFile("C:\\OLD\\F.R92", good);
    terminal.keys = " NY";  // the banner, C.R93's question, F.R93's
    size_t linesWhenDurable = 0;
    fs.beforeDurable = [&] {
      linesWhenDurable = linesOf(fs.reports["run.txt"]).size();
      fs.addFile("C:\\NEW\\F.R93", {'T', 'A', 'K', 'E', 'N'});
    };
    if (!durable) fs.durableFailure = hostFailure(EIO);

    EXPECT_EQ(runWith({"-AC:\\OLD", "-CC:\\NEW", "--report=run.txt"}), durable ? 0 : 8);

    EXPECT_EQ(linesWhenDurable, 1u) << "lines written before their returns had their names";
    const std::vector<std::string> text = linesOf(fs.reports["run.txt"]);
    ASSERT_EQ(text.size(), 8u) << fs.reports["run.txt"];
    const std::string carried = "converted; forms 3 kept, 2 removed; lines 6 carried, 1 summed, 0 zeroed, 5 dropped, 2 moved";
    const std::string notWritten =
        std::string("not converted: Cannot write 1993 tax return: ") + std::strerror(EIO) + " (status 8)";
    EXPECT_EQ(text[1], "A.R92: " + (durable ? carried : notWritten));
    EXPECT_EQ(text[2], "B.R92: damaged: record 2 at offset 41: record of 41 bytes cut short at 19 (status 7)");
    EXPECT_EQ(text[3], "C.R92: skipped at the question (status 8)");
    EXPECT_EQ(text[5].substr(0, 6), "E.R92:");
    EXPECT_EQ(text[6], "F.R92: " + (durable ? carried : notWritten));
    if (durable) {
      EXPECT_EQ(fs.syncs, (std::vector<std::string>{"durable 2", "data C:\\NEW\\F.R93", "folder C:\\NEW"}));
      EXPECT_EQ(fs.fileData("C:\\NEW\\F.R93"), fs.fileData("C:\\NEW\\A.R93"));
      EXPECT_FALSE(fs.fileData("C:\\NEW\\A.R93").empty());
    } else {
      EXPECT_FALSE(fs.hasFile("C:\\NEW\\A.R93"));
      EXPECT_TRUE(fs.hiddenFilesIn("C:\\NEW").empty());
    }
  }
}

// A group's folder sync that failed, and the end's that failed as well:
// the run says so once, and ends with 8.
TEST_F(ReportTest, FolderSyncThatFailsForAGroupAndAtTheEndIsToldOnce) {
  fs.groupRoom = 1;
  fs.addFile("C:\\OLD\\A.R92", good);
  fs.addFile("C:\\OLD\\B.R92", good);
  fs.failingFolderSyncs = 3;  // A's group, B's, then the end of the returns
  terminal.keys = " ";

  EXPECT_EQ(runWith({"-AC:\\OLD", "-CC:\\NEW", "--report=run.txt"}), 8);

  size_t shown = 0;
  for (const std::string& line : terminal.lines) shown += line.find("Cannot sync 1993 tax return folder:") != std::string::npos;
  EXPECT_EQ(shown, 1u);
  size_t reported = 0;
  for (const std::string& line : linesOf(fs.reports["run.txt"])) {
    reported += line.find("Cannot sync 1993 tax return folder:") != std::string::npos;
  }
  EXPECT_EQ(reported, 1u) << fs.reports["run.txt"];
}

TEST_F(ReportTest, EachReturnHasItsLineInTheSummarysWordsOrWithItsOutcomeAndTheTotalAddsUp) {
  fs.addFile("C:\\OLD\\A.R92", good);
  fs.addFile("C:\\OLD\\B.R92", {good.begin(), good.begin() + 60});  // cut short in its first form
  fs.addFile("C:\\OLD\\C.R92", good);
  fs.addFile("C:\\NEW\\C.R93", {'O', 'L', 'D'});  // skipped at the question
  fs.addFile("C:\\OLD\\D.R92", good, true);       // read-only
  fs.addFile("C:\\OLD\\E.R92", allPruned);
  terminal.keys = " N";  // the banner, then the question about C.R93

  EXPECT_EQ(runWith({"-AC:\\OLD", "-CC:\\NEW", "--report=run.txt", "--report-json=run.json"}), 0);

  const std::vector<std::string> text = linesOf(fs.reports["run.txt"]);
  ASSERT_EQ(text.size(), 7u) << fs.reports["run.txt"];
  // The start in the test's local time.
  EXPECT_EQ(text[0].substr(0, 15), "conversion run ");
  EXPECT_EQ(text[0].substr(34), ": level 2, old returns C:\\OLD, new returns C:\\NEW") << text[0];
  const std::vector<std::string> expectedText = {
      "A.R92: converted; forms 3 kept, 2 removed; lines 6 carried, 1 summed, 0 zeroed, 5 dropped, 2 moved",
      "B.R92: damaged: record 2 at offset 41: record of 41 bytes cut short at 19 (status 7)",
      "C.R92: skipped at the question (status 8)",
      std::string("D.R92: not converted: Cannot open 1992 tax return: ") + std::strerror(EACCES) + " (status 7)",
      "E.R92: no form survives; forms 0 kept, 2 removed; lines 0 carried, 0 summed, 0 zeroed, 1 dropped, 0 moved",
      "total: 5 returns, 2 converted, 3 not converted; forms 3 kept, 4 removed; lines 6 carried, 1 summed, 0 zeroed, "
      "6 dropped, 2 moved",
  };
  EXPECT_EQ(std::vector<std::string>(text.begin() + 1, text.end()), expectedText);

  // The same facts, one object a line, with the field names of the carry
  // report's summary.
  const std::vector<Members> json = jsonLinesOf(fs.reports["run.json"]);
  ASSERT_EQ(json.size(), 7u) << fs.reports["run.json"];
  Members start = json[0];
  EXPECT_EQ(start["time"].substr(0, 9), "2026-12-2") << start["time"];
  start.erase("time");
  EXPECT_EQ(start, (Members{{"run", "conversion"}, {"levels", "[2]"}, {"oldFolder", "C:\\OLD"}, {"newFolder", "C:\\NEW"}}));
  const Members none = counts("0", "0", "0", "0", "0", "0", "0");
  EXPECT_EQ(json[1], with(counts("3", "2", "6", "1", "0", "5", "2"),
                          {{"return", "A.R92"}, {"status", "0"}, {"result", "converted"}}));
  EXPECT_EQ(json[2], with(none, {{"return", "B.R92"},
                                 {"status", "7"},
                                 {"result", "damaged"},
                                 {"damage", "record 2 at offset 41: record of 41 bytes cut short at 19"}}));
  EXPECT_EQ(json[3], with(none, {{"return", "C.R92"}, {"status", "8"}, {"result", "skipped at the question"}}));
  EXPECT_EQ(json[4], with(none, {{"return", "D.R92"},
                                 {"status", "7"},
                                 {"result", "not converted"},
                                 {"message", "Cannot open 1992 tax return:"},
                                 {"reason", std::strerror(EACCES)}}));
  EXPECT_EQ(json[5], with(counts("0", "2", "0", "0", "0", "1", "0"),
                          {{"return", "E.R92"}, {"status", "0"}, {"result", "no form survives"}}));
  EXPECT_EQ(json[6], with(counts("3", "4", "6", "1", "0", "6", "2"),
                          {{"total", "true"}, {"returns", "5"}, {"converted", "2"}, {"notConverted", "3"}}));
  EXPECT_EQ(fs.syncedReports, fs.reports);
}

// A return converted in memory whose new file could not be written carried
// nothing: its counts are not its line's, nor the total's.
TEST_F(ReportTest, ReturnNotWrittenAfterItsConversionAddsNothingToTheTotal) {
  fs.addFile("C:\\OLD\\A.R92", good);
  FaultyFileSystem faulty(fs);
  faulty.failAt = 3;  // the read, the new return begun, its commit
  faulty.failError = ENOSPC;
  ConversionWork failing(faulty, console);
  std::string args[] = {"ROLLFWD", "-AC:\\OLD", "-CC:\\NEW", "--report-json=run.json", "--report=run.txt"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data()};

  EXPECT_EQ(runDriver(5, argv, *run, {faulty, console, process, failing, labels, stderr, 0}), 8);

  ASSERT_TRUE(faulty.failed);
  const std::vector<std::string> text = linesOf(fs.reports["run.txt"]);
  ASSERT_EQ(text.size(), 3u);
  EXPECT_EQ(text[1], "A.R92: not converted: Cannot write 1993 tax return: " + std::string(std::strerror(ENOSPC)) +
                         " (status 8)");
  EXPECT_EQ(text[2], "total: 1 return, 0 converted, 1 not converted; forms 0 kept, 0 removed; lines 0 carried, 0 summed, "
                     "0 zeroed, 0 dropped, 0 moved");
  const std::vector<Members> json = jsonLinesOf(fs.reports["run.json"]);
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(json[1], with(counts("0", "0", "0", "0", "0", "0", "0"), {{"return", "A.R92"},
                                                                       {"status", "8"},
                                                                       {"result", "not converted"},
                                                                       {"message", "Cannot write 1993 tax return:"},
                                                                       {"reason", std::strerror(ENOSPC)}}));
}

// New returns whose folder could not be synced may not last: the report
// says so before its total, and the run is no success.
TEST_F(ReportTest, FolderThatCannotBeSyncedIsReportedBeforeTheTotal) {
  fs.addFile("C:\\OLD\\A.R92", good);
  FaultyFileSystem faulty(fs);
  faulty.failAt = 4;  // the read, the new return begun, its commit, the folder sync
  ConversionWork syncing(faulty, console);
  std::string args[] = {"ROLLFWD", "-AC:\\OLD", "-CC:\\NEW", "--report=run.txt"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data()};

  EXPECT_EQ(runDriver(4, argv, *run, {faulty, console, process, syncing, labels, stderr, 0}), 8);

  ASSERT_TRUE(faulty.failed);
  const std::vector<std::string> text = linesOf(fs.syncedReports["run.txt"]);
  ASSERT_EQ(text.size(), 4u) << fs.reports["run.txt"];
  EXPECT_EQ(text[1], kConvertedA);
  EXPECT_EQ(text[2], "C:\\NEW: Cannot sync 1993 tax return folder: " + std::string(std::strerror(EIO)) + " (status 8)");
  EXPECT_EQ(text[3].rfind("total: 1 return, 1 converted, 0 not converted; ", 0), 0u) << text[3];
}

// The control file's removal that may not last is said with the control
// file, not the new returns' folder, and before the total.
TEST_F(ReportTest, ControlFilesFolderThatCannotBeSyncedHasItsOwnMessageBeforeTheTotal) {
  fs.addFile("C:\\OLD\\A.R92", good);
  addText("C:\\RF.CTL", "  C:\\OLD\n  C:\\NEW\n  2A\n");
  FaultyFileSystem faulty(fs);
  // The control file read, the return read, begun and committed, the
  // folder sync, the control file's removal and the sync after it.
  faulty.failAt = 7;
  ConversionWork syncing(faulty, console);
  std::string args[] = {"ROLLFWD", "-XC:\\RF.CTL", "-YC:\\TAX.EXE", "--report=run.txt"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data()};

  EXPECT_EQ(runDriver(4, argv, *run, {faulty, console, process, syncing, labels, stderr, 0}), 255);

  ASSERT_TRUE(faulty.failed);
  EXPECT_FALSE(fs.hasFile("C:\\RF.CTL"));
  const std::vector<std::string> text = linesOf(fs.syncedReports["run.txt"]);
  ASSERT_EQ(text.size(), 4u) << fs.reports["run.txt"];
  EXPECT_EQ(text[1], kConvertedA);
  EXPECT_EQ(text[2], "C:\\RF.CTL: Cannot sync folder of control file: " + std::string(std::strerror(EIO)) + " (status 0)");
  EXPECT_EQ(text[3].rfind("total: 1 return, 1 converted, 0 not converted; ", 0), 0u) << text[3];
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"Converting: C:\\NEW\\A.R93", "Cannot sync folder of control file:",
                                                      "C:\\RF.CTL", std::string(std::strerror(EIO)),
                                                      "Cannot start return program:", "C:\\TAX.EXE",
                                                      std::string(std::strerror(ENOENT))}));
  EXPECT_EQ(process.handOvers, 1);
}

TEST_F(ReportTest, BatchRunSyncsEveryLineBeforeTheHandOverAndReportsLinesTheDriverRefuses) {
  fs.addFile("C:\\OLD\\A.R92", good);
  addText("C:\\RF.CTL", "  C:\\OLD\n  C:\\NEW\n  2A\n  2MISSING\n  3A\n  2BAD*\n  2SUB\\X\n");

  EXPECT_EQ(runWith({"--report=/tmp/office/run.txt", "-XC:\\RF.CTL", "-YC:\\TAX.EXE"}), 255);

  ASSERT_EQ(process.handOvers, 1);
  const std::vector<std::string> seen = linesOf(process.seen["/tmp/office/run.txt"]);
  ASSERT_EQ(seen.size(), 7u) << process.seen["/tmp/office/run.txt"];
  EXPECT_NE(seen[0].find(", control file C:\\RF.CTL"), std::string::npos) << seen[0];
  EXPECT_EQ(seen[1], kConvertedA);
  EXPECT_EQ(seen[2], "MISSING.R92: not converted: Cannot open 1992 tax return: " + std::string(std::strerror(ENOENT)) +
                         " (status 7)");
  EXPECT_EQ(seen[3], "A.R92: not converted: Invalid conversion option. Must be -1 or -2 (status 1)");
  EXPECT_EQ(seen[4], "BAD*.R92: not converted: Cannot open 1993 tax return: not a name DOS can hold (status 8)");
  EXPECT_EQ(seen[5], "SUB\\X.R92: not converted: Invalid -B parameter (1992 filename without a folder). (status 255)");
  EXPECT_EQ(seen[6].rfind("total: 5 returns, 1 converted, 4 not converted; ", 0), 0u) << seen[6];
}

TEST_F(ReportTest, RunStoppedByAControlLineItCannotReadSaysWhyBeforeItsTotal) {
  fs.addFile("C:\\OLD\\A.R92", good);
  addText("C:\\RF.CTL", "  C:\\OLD\n  C:\\NEW\n  2A\n  2" + std::string(200, 'B') + "\n  2A\n");

  EXPECT_EQ(runWith({"-XC:\\RF.CTL", "-YC:\\TAX.EXE", "--report=run.txt"}), 255);

  const std::vector<std::string> lines = linesOf(fs.syncedReports["run.txt"]);
  ASSERT_EQ(lines.size(), 4u) << fs.reports["run.txt"];
  EXPECT_EQ(lines[1], kConvertedA);
  EXPECT_EQ(lines[2], "C:\\RF.CTL: a return line cannot be read (status 255)");
  EXPECT_EQ(lines[3].rfind("total: 1 return, 1 converted, 0 not converted; ", 0), 0u) << lines[3];
  EXPECT_TRUE(fs.hasFile("C:\\RF.CTL"));
}

TEST_F(ReportTest, OptionIsTakenAsWrittenAnywhereAndItsPathIsNotUpperCased) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* report;  // the report written, or null
  };
  // The prefix is compared with case and with its equals sign, so "--REPORT=run.txt" and a bare
  // "--report" are not taken as report options.
  const Case cases[] = {
      {{"--report=Office/Run.txt", "-AC:\\OLD", "-CC:\\NEW"}, 0, "Office/Run.txt"},
      {{"-AC:\\OLD", "-CC:\\NEW", "--report=a b.txt"}, 0, "a b.txt"},
      {{"-AC:\\OLD", "--REPORT=run.txt"}, 1, nullptr},  // a level, as any other option letter
      {{"-AC:\\OLD", "--report"}, 1, nullptr},
      {{"-AC:\\NOWHERE", "--report=run.txt"}, 2, nullptr},  // the checks come first: no report
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    // Assigning to `fs` keeps the object in place, so the references held by the process and the
    // work remain good.
    fs = MemoryFileSystem();
    fs.addDirectory("C:\\OLD");
    fs.addDirectory("C:\\NEW");
    fs.addFile("C:\\OLD\\A.R92", good);
    // The report's paths and counts live in the run state and would otherwise pass from one case
    // to the next.
    run = std::make_unique<RunState>();
    EXPECT_EQ(runWith(c.args), c.status);
    if (c.report == nullptr) {
      EXPECT_TRUE(fs.reports.empty());
    } else {
      // The path is looked up exactly as it was typed, capitals and space included.
      ASSERT_EQ(fs.reports.count(c.report), 1u);
      // The header, the one return and the total.
      EXPECT_EQ(linesOf(fs.reports[c.report]).size(), 3u);
      EXPECT_TRUE(fs.hasFile("C:\\NEW\\A.R93"));
    }
  }
}

TEST_F(ReportTest, ReportThatCannotBeOpenedEndsTheRunBeforeItsFirstReturnAndKeepsTheControlFile) {
  fs.addFile("C:\\OLD\\A.R92", good);
  addText("C:\\RF.CTL", "  C:\\OLD\n  C:\\NEW\n  2A\n");
  fs.reportOpenFailure = hostFailure(EACCES);

  EXPECT_EQ(runWith({"-XC:\\RF.CTL", "-YC:\\TAX.EXE", "--report-json=out/run.json"}), 3);

  EXPECT_EQ(reportMessages(),
            (std::vector<std::string>{"Cannot open report file:", "out/run.json", std::string(std::strerror(EACCES))}));
  EXPECT_FALSE(fs.hasFile("C:\\NEW\\A.R93"));
  EXPECT_TRUE(fs.hasFile("C:\\RF.CTL"));
  EXPECT_EQ(process.handOvers, 0);
}

// Outputs that would land on a return or on the control file end the run
// before its first return, the report saying why when it may be written.
TEST_F(ReportTest, OutputOnAReturnOrOnTheControlFileIsRefusedBeforeTheFirstReturn) {
  fs.addFile("C:\\LAB\\A.R93", fixtureReturn("labels_form1.txt"));
  addText("C:\\RF.CTL", "  C:\\LAB\n L0106350099000001\n  C:\\LAB\\a.r93\n  2A\n");

  EXPECT_EQ(runWith({"-XC:\\RF.CTL", "-YC:\\TAX.EXE", "--report=labels.txt"}), 3);

  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"Cannot open LABELS file", "it is a tax return"}));
  const std::vector<std::string> lines = linesOf(fs.syncedReports["labels.txt"]);
  ASSERT_EQ(lines.size(), 3u) << fs.reports["labels.txt"];
  EXPECT_EQ(lines[1], "C:\\LAB\\a.r93: Cannot open LABELS file: it is a tax return (status 3)");
  EXPECT_EQ(lines[2], "total: 0 returns, 0 gathered, 0 not gathered");
  EXPECT_EQ(fs.fileData("C:\\LAB\\A.R93"), fixtureReturn("labels_form1.txt"));
  EXPECT_TRUE(fs.hasFile("C:\\RF.CTL"));
  EXPECT_EQ(process.handOvers, 0);

  // The control file as a report, in another spelling.
  terminal = ScriptedTerminal();
  run = std::make_unique<RunState>();
  fs.addFile("C:\\OLD\\A.R92", good);
  addText("C:\\RF.CTL", "  C:\\OLD\n  C:\\NEW\n  2A\n");
  EXPECT_EQ(runWith({"-XC:\\RF.CTL", "-YC:\\TAX.EXE", "--report-json=c:/rf.ctl"}), 3);
  EXPECT_EQ(reportMessages(), (std::vector<std::string>{"Cannot open report file:", "c:/rf.ctl", "it is the control file"}));
  EXPECT_FALSE(fs.hasFile("C:\\NEW\\A.R93"));
  EXPECT_TRUE(fs.hasFile("C:\\RF.CTL"));
}

TEST_F(ReportTest, ReportThatCannotBeWrittenIsSaidOnceAndTheRunGoesOnWithItsStatus) {
  for (const char* name : {"C:\\OLD\\A.R92", "C:\\OLD\\B.R92", "C:\\OLD\\C.R92"}) fs.addFile(name, good);
  fs.addFile("C:\\NEW\\C.R93", {'O', 'L', 'D'});
  terminal.keys = " N";
  fs.reportWritesBeforeFailure = 2;  // the header and A's line

  EXPECT_EQ(runWith({"-AC:\\OLD", "-CC:\\NEW", "--report=run.txt"}), 8);

  EXPECT_EQ(reportMessages(),
            (std::vector<std::string>{"Cannot write report file:", "run.txt", std::string(std::strerror(ENOSPC))}));
  EXPECT_EQ(linesOf(fs.reports["run.txt"]).size(), 2u);
  EXPECT_TRUE(fs.hasFile("C:\\NEW\\B.R93"));
}

TEST_F(ReportTest, LabelsRunReportsEachReturnGatheredOrNotOpenedAndTheOutputThatFailed) {
  fs.addFile("C:\\LAB\\A.R93", fixtureReturn("labels_form1.txt"));
  fs.addFile("C:\\LAB\\B.R93", fixtureReturn("labels_form1.txt"));
  // Two copies a return, one across; the printer's spooler fails at the end.
  addText("C:\\RF.CTL", "  C:\\LAB\n L0106350099000002\n  LPT1\n  2A\n  2MISSING\n  2B\n  2SUB\\B\n");
  fs.labelsCloseFails = true;
  // The spooler's own words, with control characters and 8-bit text in them.
  fs.labelsFailureReason = "lp: tray\x1f 2\x7f empty, \x81" "ber\x9b";

  EXPECT_EQ(runWith({"-XC:\\RF.CTL", "-YC:\\TAX.EXE", "--report=labels.txt", "--report-json=labels.json"}), 3);

  const std::vector<std::string> lines = linesOf(fs.reports["labels.txt"]);
  ASSERT_EQ(lines.size(), 7u) << fs.reports["labels.txt"];
  EXPECT_NE(lines[0].find(": returns C:\\LAB, output LPT1, control file C:\\RF.CTL"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "A.R93: gathered for LPT1");
  EXPECT_EQ(lines[2], "MISSING.R93: not opened: Cannot open tax return: " + std::string(std::strerror(ENOENT)));
  EXPECT_EQ(lines[3], "B.R93: gathered for LPT1");
  EXPECT_EQ(lines[4], "SUB\\B: not opened: Cannot open tax return: the name holds a folder");
  // Control characters as their glyphs, in UTF-8; the 8-bit text as it
  // stands, as the returns hold it.
  EXPECT_EQ(lines[5], "LPT1: Cannot write LABELS file: lp: tray\u25bc 2\u2302 empty, \x81" "ber\x9b" " (status 3)");
  EXPECT_EQ(lines[6], "total: 4 returns, 2 gathered, 2 not gathered");

  // Every line valid JSON, its text read as code page 437, a control
  // character escaped.
  const std::vector<Members> json = jsonLinesOf(fs.reports["labels.json"]);
  ASSERT_EQ(json.size(), 7u) << fs.reports["labels.json"];
  Members start = json[0];
  start.erase("time");
  EXPECT_EQ(start, (Members{{"run", "labels"}, {"folder", "C:\\LAB"}, {"output", "LPT1"}, {"controlFile", "C:\\RF.CTL"}}));
  EXPECT_EQ(json[1], (Members{{"return", "A.R93"}, {"result", "gathered"}, {"output", "LPT1"}}));
  EXPECT_EQ(json[2], (Members{{"return", "MISSING.R93"},
                              {"result", "not opened"},
                              {"message", "Cannot open tax return:"},
                              {"reason", std::strerror(ENOENT)}}));
  EXPECT_EQ(json[3], (Members{{"return", "B.R93"}, {"result", "gathered"}, {"output", "LPT1"}}));
  EXPECT_EQ(json[4], (Members{{"return", "SUB\\B"},
                              {"result", "not opened"},
                              {"message", "Cannot open tax return:"},
                              {"reason", "the name holds a folder"}}));
  EXPECT_EQ(json[5], (Members{{"stopped", "LPT1"},
                              {"message", "Cannot write LABELS file"},
                              {"reason", "lp: tray\x1f 2\u2302 empty, \u00fc" "ber\u00a2"},
                              {"status", "3"}}));
  EXPECT_EQ(json[6], (Members{{"total", "true"}, {"returns", "4"}, {"gathered", "2"}, {"notGathered", "2"}}));
  EXPECT_EQ(fs.syncedReports, fs.reports);

  // The screen showed the same message and the spooler's words, in its own
  // bytes.
  const std::vector<std::string> shown = terminal.lines;
  auto at = std::find(shown.begin(), shown.end(), "Cannot write LABELS file");
  ASSERT_NE(at, shown.end());
  ASSERT_NE(at + 1, shown.end());
  EXPECT_EQ(at[1], fs.labelsFailureReason);
}

// A labels run whose control line asks for no copy gathers nothing, and
// says so of each return.
TEST_F(ReportTest, LabelsRunAskingForNoCopyReportsEachReturnNotGathered) {
  fs.addFile("C:\\LAB\\A.R93", fixtureReturn("labels_form1.txt"));
  addText("C:\\RF.CTL", "  C:\\LAB\n L0106350099000000\n  LABELS.TXT\n  2A\n");

  runWith({"-XC:\\RF.CTL", "-YC:\\TAX.EXE", "--report=labels.txt", "--report-json=labels.json"});

  const std::vector<std::string> lines = linesOf(fs.reports["labels.txt"]);
  ASSERT_EQ(lines.size(), 3u) << fs.reports["labels.txt"];
  EXPECT_EQ(lines[1], "A.R93: not gathered: no label is asked for a return");
  EXPECT_EQ(lines[2], "total: 1 return, 0 gathered, 1 not gathered");
  const std::vector<Members> json = jsonLinesOf(fs.reports["labels.json"]);
  ASSERT_EQ(json.size(), 3u) << fs.reports["labels.json"];
  EXPECT_EQ(json[1], (Members{{"return", "A.R93"}, {"result", "not gathered"}}));
  EXPECT_EQ(json[2], (Members{{"total", "true"}, {"returns", "1"}, {"gathered", "0"}, {"notGathered", "1"}}));
}

TEST_F(ReportTest, LabelsOutputThatCannotBeOpenedStillReportsEveryReturnGathered) {
  fs.addFile("C:\\LAB\\A.R93", fixtureReturn("labels_form1.txt"));
  fs.addFile("C:\\LAB\\B.R93", fixtureReturn("labels_form1.txt"));
  // Two across: the row of A and B is full with B, and its output fails.
  addText("C:\\RF.CTL", "  C:\\LAB\n L0206350099000001\n  C:\\NOWHERE\\L.TXT\n  2A\n  2B\n");

  EXPECT_EQ(runWith({"-XC:\\RF.CTL", "-YC:\\TAX.EXE", "--report=labels.txt"}), 3);

  const std::vector<std::string> lines = linesOf(fs.reports["labels.txt"]);
  ASSERT_EQ(lines.size(), 5u) << fs.reports["labels.txt"];
  EXPECT_EQ(lines[1], "A.R93: gathered for C:\\NOWHERE\\L.TXT");
  EXPECT_EQ(lines[2], "B.R93: gathered for C:\\NOWHERE\\L.TXT");
  EXPECT_EQ(lines[3].rfind("C:\\NOWHERE\\L.TXT: Cannot open LABELS file", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "total: 2 returns, 2 gathered, 0 not gathered");
}

}  // namespace
}  // namespace rollfwd
