/*
 * Runs the whole driver against an in-memory file system, a scripted terminal, and work and
 * process objects that log their calls instead of acting. The fixture turns a list of arguments or
 * the text of a control file into one runDriver call. The tests then compare the exit status, the
 * lines shown, the logged calls and the files left behind. Most tables put the fixture's members
 * back to fresh objects before each case, because the run state, the logs and the terminal lines
 * otherwise carry over. The last three tests call the control-line reader, the extension helper
 * and the usage screen directly, without a run.
 */
#include "run/run_driver.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "testing/scripted_terminal.h"
#include "testing/memory_file_system.h"
#include "run/command_line.h"

namespace rollfwd {
namespace {

// As the terminal receives it. On the screen the same line has one more blank in front, which
// UsageTest checks.
const char kUsageFirstLine[] = "Syntax: ROLLFWD [-1] [-2] [-Apath92] [-Bfile92] [-Cpath93] [-Dfile93]";

// Records every call of the loop; conversion statuses and a failing label
// emission are scripted.
class RecordingWork : public ReturnWork, public ReturnLabels {
 public:
  // One log for both roles: the fixture passes the same object as work and as labels, so the order
  // across conversions, collects, emits and the finish can be compared in a single vector.
  std::vector<std::string> calls;
  std::vector<int> statuses;  // per conversion, in order; 0 once used up
  // Counted from 0; -1 matches no call, since the counter starts at 0 and only grows.
  int failEmitAt = -1;        // index of the emitLabelRow call that fails
  bool finishFails = false;

  // Logs the conversion level held in the run at the time of the call, so a control file that
  // changes the level from line to line shows up in the log.
  int convertReturn(RunState& run, const char* oldPath, const char* newPath) override {
    calls.push_back(std::string("convert ") + run.settings.conversionLevel + " " + oldPath + " " + newPath);
    int status = statuses.empty() ? 0 : statuses.front();
    // The status is used up here; the guard matters because erasing from an empty vector is
    // undefined.
    if (!statuses.empty()) statuses.erase(statuses.begin());
    return status;
  }
  Status collectLabelData(RunState&, const char* returnPath) override {
    calls.push_back(std::string("collect ") + returnPath);
    return okStatus();
  }
  bool emitLabelRow(RunState&) override {
    calls.push_back("emit");
    // Compares the index of this call, then counts it. With failEmitAt = 1 the first call compares
    // 0 and succeeds, the second compares 1 and fails.
    return emits++ != failEmitAt;
  }
  bool finishLabels(RunState&) override {
    calls.push_back("finish");
    return !finishFails;
  }

 private:
  int emits = 0;
};

// Notes the program path and then fails, so that runDriver comes back to the test. This is why a
// batch run that went well still ends with 255 here.
class RecordingProcess : public Process {
 public:
  std::vector<std::string> handOvers;
  Status handOver(const char* path) override {
    handOvers.emplace_back(path);
    // ENOENT supplies the "No such file or directory" line that the batch tests expect last.
    return hostFailure(ENOENT);
  }
};

struct DriverTest : ::testing::Test {
  MemoryFileSystem fs;
  ScriptedTerminal terminal;
  Console console;
  RecordingProcess process;
  RecordingWork work;
  // runDriver wants a fresh RunState, so a test that runs more than once replaces this object
  // before each further run.
  std::unique_ptr<RunState> run = std::make_unique<RunState>();
  std::string errors;

  // Without this link the console's messages would not land in terminal.lines, which the checks
  // read.
  DriverTest() { console.terminal = &terminal; }

  void addFile(const std::string& path, const std::string& text = "") {
    fs.addFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  }

  // Takes the arguments by value because runDriver upper-cases them in place; the caller's table
  // of cases stays as written.
  int runWith(std::vector<std::string> args) {
    args.insert(args.begin(), "ROLLFWD");
    // Points into the strings themselves, so it is filled only after the program name has been
    // inserted: a later insertion could move the strings and leave these pointers dangling.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // Catches the abnormal-end text, which goes to a FILE and not to the terminal.
    std::FILE* errorFile = std::tmpfile();
    int status = runDriver(static_cast<int>(argv.size()), argv.data(), *run,
                           {fs, console, process, work, work, errorFile});
    // A stream that was just written must be repositioned before it is read. The text is then
    // appended to errors, not assigned, so a test that runs repeatedly and checks errors has to
    // clear it itself.
    std::rewind(errorFile);
    char chunk[256];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, errorFile)) > 0) errors.append(chunk, n);
    std::fclose(errorFile);
    return status;
  }

  // A batch run over a control file at C:\RF.CTL, returning to C:\TAX.EXE.
  int runBatch(const std::string& control, std::vector<std::string> extra = {}) {
    addFile("C:\\RF.CTL", control);
    // Puts the two batch options ahead of the extra ones.
    extra.insert(extra.begin(), {"-XC:\\RF.CTL", "-YC:\\TAX.EXE"});
    return runWith(extra);
  }

  std::string lastLine() const { return terminal.lines.empty() ? "" : terminal.lines.back(); }
};

TEST_F(DriverTest, ChecksEndTheRunWithTheirMessageAndStatus) {
  // An empty lastMessage means that no message is compared: the usage cases check the usage text
  // instead, and the one successful case has no message to check.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* lastMessage;
    // The lines after the message, or after the usage text: what failed.
    std::vector<std::string> after = {};
  };
  // "C:\" and 67 letters make 70 characters, one more than the 69 allowed. The next path has 3 +
  // 66 = 69, passes the length check and fails only because the folder does not exist, hence
  // status 2 instead of 255.
  const std::string tooLongPath = "-AC:\\" + std::string(67, 'D');  // 70 characters after -A
  const std::string longestPath = "-AC:\\" + std::string(66, 'D');
  const std::string tooLongProgram = "-y" + std::string(40, 'P');
  // The other lengths are also one too many: "C:\" with 37 letters is 40 for -X, and N with 69
  // more is 70 for -D. The -X case in lower case shows that the path is reported upper-cased, and
  // -Y alone starts batch mode with an empty control file path.
  const Case cases[] = {
      {{"foo"}, 255, nullptr},
      {{"-1", "mytax"}, 255, nullptr},
      {{tooLongPath}, 255, nullptr, {"-A too long (at most 69 characters)"}},
      {{longestPath}, 2, "Invalid -A parameter (drive for 1992 returns).", {longestPath.substr(2)}},
      {{tooLongProgram}, 255, nullptr, {"-Y too long (at most 39 characters)"}},
      {{"-XC:\\" + std::string(37, 'X')}, 255, nullptr, {"-X too long (at most 39 characters)"}},
      {{"-DN" + std::string(69, 'N')}, 255, nullptr, {"-D too long (at most 69 characters)"}},
      {{"-YC:\\TAX.EXE", "-XC:\\none.ctl"}, 255, nullptr,
       {"Cannot open control file:", "C:\\NONE.CTL", reasonOf(hostFailure(ENOENT))}},
      {{"-YC:\\TAX.EXE"}, 255, nullptr, {"Cannot open control file:", "", reasonOf(hostFailure(ENOENT))}},
      {{"-3"}, 1, "Invalid conversion option. Must be -1 or -2"},
      {{"-"}, 1, "Invalid conversion option. Must be -1 or -2"},
      {{"-AC:\\NOWHERE"}, 2, "Invalid -A parameter (drive for 1992 returns).", {"C:\\NOWHERE"}},
      {{"-AB:"}, 2, "Invalid -A parameter (drive for 1992 returns).", {"B:\\"}},
      {{"-CC:\\NOWHERE"}, 3, "Invalid -C parameter (drive for 1993 returns).", {"C:\\NOWHERE"}},
      {{"-B*.R92", "-DNEW"}, 4, "in the 1992 filename."},
      {{"-BOTHER"}, 6, "1992 tax return file not found."},
      {{"-BMYTAX.R93"}, 0, nullptr},  // the extension given is replaced
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Objects are assigned in place, so the pointer that the console holds to the terminal stays
    // valid.
    fs = MemoryFileSystem();
    addFile("C:\\MYTAX.R92");
    terminal = ScriptedTerminal();
    work = RecordingWork();
    run = std::make_unique<RunState>();
    int status = runWith(c.args);
    EXPECT_EQ(status, c.status);
    const std::vector<std::string>& lines = terminal.lines;
    // Must stop the test when it fails: the index below is computed with unsigned sizes and would
    // wrap round if there were fewer lines.
    ASSERT_GE(lines.size(), c.after.size() + 1);
    // Splits the output from the end: the last after.size() lines are the details, and the line
    // just before them is the message or the end of the usage text.
    const std::vector<std::string> after(lines.end() - static_cast<std::ptrdiff_t>(c.after.size()), lines.end());
    EXPECT_EQ(after, c.after);
    const std::string& before = lines[lines.size() - c.after.size() - 1];
    // 255 stands here for the usage text, so its first and last lines are both checked, which
    // shows that the details follow the complete text.
    if (c.status == 255) {
      EXPECT_EQ(lines[0], kUsageFirstLine);
      EXPECT_EQ(before, "     and create a 1993 tax file named MYTAX.R93 on drive B:");
    } else if (c.lastMessage != nullptr) {
      EXPECT_EQ(before, c.lastMessage);
    }
    // Work is done exactly when the status is 0: a failed check ends the run before the first
    // return is touched.
    EXPECT_EQ(work.calls.empty(), c.status != 0);
    EXPECT_TRUE(process.handOvers.empty());
    EXPECT_EQ(fs.openHandles(), 0);
  }
  // Both lines of the wildcard message, in order.
  fs = MemoryFileSystem();
  // Comparing the full list also shows that the banner had not been printed when the check failed.
  addFile("C:\\ONLY.R92");
  terminal = ScriptedTerminal();
  run = std::make_unique<RunState>();
  EXPECT_EQ(runWith({"-B*.R92", "-DNEW"}), 4);
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"Can't use 1992 filename with a wildcard character",
                                                      "in the 1992 filename."}));
}

TEST_F(DriverTest, SpecsPathsAndNamesOfAConversionRun) {
  // The pattern is what the driver searches for, the conversion what it makes of the file found.
  // They can differ: a name typed in one case is searched upper-cased but converted under the
  // bytes that the file really has.
  struct Case {
    std::vector<std::string> args;
    const char* pattern;
    const char* conversion;  // the first convertReturn call
  };
  // Current folder C:\TAX applies when no -A or -C is given. A bare drive gets its backslash ("A:"
  // becomes "A:\"), a folder gets one only if it lacks it, and the extension given is replaced:
  // MYTAX.TXT is searched as MYTAX.R92, and NEW.TXT is created as NEW.R93.
  const Case cases[] = {
      {{"-Bmytax"}, "C:\\TAX\\MYTAX.R92", "convert 2 C:\\TAX\\MYTAX.R92 C:\\TAX\\MYTAX.R93"},
      {{"-Bmytax.txt", "-1"}, "C:\\TAX\\MYTAX.R92", "convert 1 C:\\TAX\\MYTAX.R92 C:\\TAX\\MYTAX.R93"},
      {{"-B*.*"}, "C:\\TAX\\*.R92", "convert 2 C:\\TAX\\MYTAX.R92 C:\\TAX\\MYTAX.R93"},
      {{"-AA:", "-BMYTAX.R92", "-CB:"}, "A:\\MYTAX.R92", "convert 2 A:\\MYTAX.R92 B:\\MYTAX.R93"},
      {{"-AC:\\TAX", "-cc:\\out"}, "C:\\TAX\\*.R92", "convert 2 C:\\TAX\\MYTAX.R92 C:\\OUT\\MYTAX.R93"},
      {{"-AC:\\TAX\\", "-CC:\\OUT\\"}, "C:\\TAX\\*.R92", "convert 2 C:\\TAX\\MYTAX.R92 C:\\OUT\\MYTAX.R93"},
      {{"-BMYTAX", "-DNEW.TXT"}, "C:\\TAX\\MYTAX.R92", "convert 2 C:\\TAX\\MYTAX.R92 C:\\TAX\\NEW.R93"},
      {{"-BMYTAX", "-Dnew", "-2"}, "C:\\TAX\\MYTAX.R92", "convert 2 C:\\TAX\\MYTAX.R92 C:\\TAX\\NEW.R93"},
      // DOS keeps eight characters of a name, and upper-cases the letters
      // with a capital in the code page (u-umlaut), not the others (sharp s).
      {{"-BMYTAX", "-DVERYLONGNAME"}, "C:\\TAX\\MYTAX.R92", "convert 2 C:\\TAX\\MYTAX.R92 C:\\TAX\\VERYLONG.R93"},
      {{"-BMYTAX", "-Dgr\x81\xe1"}, "C:\\TAX\\MYTAX.R92", "convert 2 C:\\TAX\\MYTAX.R92 C:\\TAX\\GR\x9A\xE1.R93"},
      {{"-Bm\x81\x82"}, "C:\\TAX\\M\x9A\x90.R92", "convert 2 C:\\TAX\\M\x81\x82.R92 C:\\TAX\\M\x81\x82.R93"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    fs = MemoryFileSystem();
    fs.currentDirectoryPath = "C:\\TAX";
    fs.addDirectory("A:\\");
    fs.addDirectory("B:\\");
    fs.addDirectory("C:\\OUT");
    addFile("C:\\TAX\\MYTAX.R92");
    addFile("A:\\MYTAX.R92");
    // Also matches *.R92, so the wildcard cases convert two returns; only the first call is
    // compared below.
    addFile("C:\\TAX\\M\x81\x82.R92");
    work = RecordingWork();
    run = std::make_unique<RunState>();
    EXPECT_EQ(runWith(c.args), 0);
    EXPECT_STREQ(run->searchPattern, c.pattern);
    ASSERT_FALSE(work.calls.empty());
    EXPECT_EQ(work.calls[0], c.conversion);
  }
}

TEST_F(DriverTest, InteractiveRunShowsTheBannerWaitsAndEndsWithTheLastStatus) {
  addFile("C:\\A.R92");
  addFile("C:\\B.R92");
  addFile("C:\\C.R92");
  // Must not be converted, as the default search takes *.R92 only.
  addFile("C:\\D.TXT");
  terminal.keys = "xy";
  // The failure of the first return does not stop the other two.
  work.statuses = {8, 0, 8};
  EXPECT_EQ(runWith({"-1"}), 8);
  EXPECT_EQ(work.calls, (std::vector<std::string>{"convert 1 C:\\A.R92 C:\\A.R93", "convert 1 C:\\B.R92 C:\\B.R93",
                                                  "convert 1 C:\\C.R92 C:\\C.R93"}));
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"", "Vantrel(tm) Conversion Utility (1992 -> 1993)",
                                                      "Carries 1992 return data into 1993 return files.", "",
                                                      "Press any key when your 1992 data disk is ready......", ""}));
  EXPECT_EQ(terminal.keys, "y");  // one key taken by the banner
  work = RecordingWork();
  // Together with the run above this shows that the exit status is the last return's, not the
  // worst: 8, 0, 8 gives 8, while 8, 8, 0 gives 0.
  work.statuses = {8, 8, 0};
  run = std::make_unique<RunState>();
  EXPECT_EQ(runWith({}), 0);
}

TEST_F(DriverTest, AttributeOptionColoursTheBatchScreenUntilTheFirstMessage) {
  struct Case {
    const char* option;
    uint8_t attribute;
  };
  // The attribute is the character code after -Z. The letter p arrives as P because arguments are
  // upper-cased, nothing after -Z gives 0, and 0x1F is no letter and stays as it is.
  for (const Case& c : {Case{"-Zp", 'P'}, Case{"-Z", 0}, Case{"-Z\x1f", 0x1F}}) {
    SCOPED_TRACE(c.option);
    fs = MemoryFileSystem();
    console = Console();
    // The new Console has lost its terminal and needs it again.
    console.terminal = &terminal;
    run = std::make_unique<RunState>();
    addFile("C:\\A.R92");
    EXPECT_EQ(runBatch("  C:\\\n  C:\\\n  1A\n", {c.option}), 255);  // hand-over fails in the test
    EXPECT_EQ(run->settings.textAttribute, c.attribute);
    // Samples a single cell, in row 20 and column 40 counted from 0, to see that the colour
    // reached the screen and not just the settings.
    EXPECT_EQ(console.screen.cells[20][40].attribute, c.attribute);
  }
  // Set by hand, so that the return to the default seen below is the doing of showMessage itself.
  console.attribute = 0x1F;
  showMessage(console, "x");
  EXPECT_EQ(console.attribute, kDefaultAttribute);
}

TEST_F(DriverTest, BatchRunReadsTheControlFileRemovesItAndHandsOver) {
  fs.addDirectory("C:\\OUT");
  addFile("C:\\DATA\\FIRST.R92");
  // The first two characters of a line are skipped, whatever they are; from line three on the
  // third is the level and the rest the name, without its trailing blanks. LONGNAME9X.R92 has 14
  // characters: cut to 12 it is LONGNAME9X.R for the old return, while the new one becomes
  // LONGNAME.R93. SECOND.R92 does not exist and is still passed on, so a later line's file is not
  // looked up first.
  EXPECT_EQ(runBatch("xxC:\\DATA\r\nxxC:\\OUT\r\n  1first  \r\n  2SECOND\n  1LONGNAME9X\n  1\n"), 255);
  EXPECT_EQ(work.calls, (std::vector<std::string>{
                            "convert 1 C:\\DATA\\FIRST.R92 C:\\OUT\\first.R93",  // as found; as the line spells it
                            "convert 2 C:\\DATA\\SECOND.R92 C:\\OUT\\SECOND.R93",
                            // the name cut to 12 to be found, to 8.3 to be made
                            "convert 1 C:\\DATA\\LONGNAME9X.R C:\\OUT\\LONGNAME.R93",
                        }));
  // The control file goes even though the hand-over then fails.
  EXPECT_FALSE(fs.hasFile("C:\\RF.CTL"));
  EXPECT_EQ(process.handOvers, std::vector<std::string>{"C:\\TAX.EXE"});
  // No banner and no key wait; the line without a name makes no ".R93", and
  // the hand-over that fails in the test says why.
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"Cannot open 1993 tax return:", "C:\\OUT\\.R93",
                                                      "Cannot start return program:", "C:\\TAX.EXE",
                                                      "No such file or directory"}));
  EXPECT_EQ(fs.openHandles(), 0);
}

// A later control line whose level is not 1 or 2 converts nothing and goes
// on; so does a name that no DOS file can have. The first line's level is
// still checked at once.
TEST_F(DriverTest, LaterLinesWithABadLevelOrNameAreRefusedAndTheRunGoesOn) {
  // Each case is the second name line of a control file whose first one converts normally.
  struct Case {
    std::string line;
    int status;
    std::vector<std::string> messages;  // before the hand-over's three
  };
  // Three kinds of refusal leave three statuses: 1 for a level other than 1 or 2, 8 for a new name
  // that cannot be created, 255 for a name with a folder or drive. A line of two blanks has
  // neither level nor name and falls under the first.
  const Case cases[] = {
      {"  0JONES", 1, {"Invalid conversion option. Must be -1 or -2", "C:\\OLD\\JONES.R92"}},
      {"  3JONES", 1, {"Invalid conversion option. Must be -1 or -2", "C:\\OLD\\JONES.R92"}},
      {"  xJONES", 1, {"Invalid conversion option. Must be -1 or -2", "C:\\OLD\\JONES.R92"}},
      {"   JONES", 1, {"Invalid conversion option. Must be -1 or -2", "C:\\OLD\\JONES.R92"}},
      {"  ", 1, {"Invalid conversion option. Must be -1 or -2", "C:\\OLD\\.R92"}},
      {"  2X*", 8, {"Cannot open 1993 tax return:", "C:\\NEW\\X*.R93"}},
      {"  2A?B", 8, {"Cannot open 1993 tax return:", "C:\\NEW\\A?B.R93"}},
      {"  2A\"B", 8, {"Cannot open 1993 tax return:", "C:\\NEW\\A\"B.R93"}},
      {"  2A<B|C>", 8, {"Cannot open 1993 tax return:", "C:\\NEW\\A<B|C>.R93"}},
      {"  2A\tB", 8, {"Cannot open 1993 tax return:", "C:\\NEW\\A\tB.R93"}},
      // A folder or a drive in the name, as the first line's would be.
      {"  2SUB\\", 255, {"Invalid -B parameter (1992 filename without a folder).", "SUB\\"}},
      {"  2SUB\\X", 255, {"Invalid -B parameter (1992 filename without a folder).", "SUB\\X"}},
      {"  2sub/smith", 255, {"Invalid -B parameter (1992 filename without a folder).", "sub/smith"}},
      {"  2..\\X", 255, {"Invalid -B parameter (1992 filename without a folder).", "..\\X"}},
      {"  2A:EVIL", 255, {"Invalid -B parameter (1992 filename without a folder).", "A:EVIL"}},
      {"  2C:X", 255, {"Invalid -B parameter (1992 filename without a folder).", "C:X"}},
      {"  2New Smith", 8, {"Cannot open 1993 tax return:", "C:\\NEW\\New Smit.R93"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs = MemoryFileSystem();
    addFile("C:\\OLD\\SMITH.R92");
    fs.addDirectory("C:\\NEW");
    process = RecordingProcess();
    terminal = ScriptedTerminal();
    work = RecordingWork();
    run = std::make_unique<RunState>();
    EXPECT_EQ(runBatch("  C:\\OLD\n  C:\\NEW\n  2SMITH\n" + c.line + "\n"), 255);
    // The exit status is 255 in each case because of the failing hand-over, so the line's own
    // status has to be read from the run.
    EXPECT_EQ(run->lastStatus, c.status);
    // Only SMITH reached the work; the refusal happens in the driver, before convertReturn is
    // called.
    EXPECT_EQ(work.calls, std::vector<std::string>{"convert 2 C:\\OLD\\SMITH.R92 C:\\NEW\\SMITH.R93"});
    std::vector<std::string> expected = c.messages;
    expected.insert(expected.end(), {"Cannot start return program:", "C:\\TAX.EXE", "No such file or directory"});
    EXPECT_EQ(terminal.lines, expected);
    EXPECT_EQ(process.handOvers.size(), 1u);
  }
  // The same refusal in the middle of a run: the next line converts.
  fs = MemoryFileSystem();
  addFile("C:\\A.R92");
  terminal = ScriptedTerminal();
  work = RecordingWork();
  run = std::make_unique<RunState>();
  // B has level 0, C* a wildcard and SUB\E a folder, so three lines in a row are refused. D then
  // converts, and its 0 replaces the 255 that SUB\E left in lastStatus.
  runBatch("  C:\\\n  C:\\\n  1A\n  0B\n  2C*\n  2SUB\\E\n  2D\n");
  EXPECT_EQ(run->lastStatus, 0);
  EXPECT_EQ(work.calls, (std::vector<std::string>{"convert 1 C:\\A.R92 C:\\A.R93", "convert 2 C:\\D.R92 C:\\D.R93"}));
  // A labels run gathers nothing for such a line either.
  fs = MemoryFileSystem();
  addFile("C:\\A.R93");
  terminal = ScriptedTerminal();
  work = RecordingWork();
  run = std::make_unique<RunState>();
  // A labels control file has the folder, the layout and the output name before the first return.
  // The refused SUB\B leaves no collect and no emit, and the run still ends with finish.
  runBatch("  C:\\\nxL0106350099000001\n  LPT1\n  1A\n  1SUB\\B\n  1C\n");
  EXPECT_EQ(work.calls, (std::vector<std::string>{"collect C:\\A.R93", "emit", "collect C:\\C.R93", "emit", "finish"}));
  EXPECT_EQ(terminal.lines[0], "Invalid -B parameter (1992 filename without a folder).");
  EXPECT_EQ(terminal.lines[1], "SUB\\B");
}

// The folders that returns were written to reach the disk at the end,
// before the control file is removed, and its removal before the return
// program is started.
TEST_F(DriverTest, ChangedFoldersAreSyncedBeforeTheHandOver) {
  // Really creates and commits each new return in the file system, as the plain recorder writes
  // nothing and would leave no changed folder to sync.
  struct SyncingWork : RecordingWork {
    MemoryFileSystem* files = nullptr;
    std::vector<std::string>* events = nullptr;
    int convertReturn(RunState& run, const char* oldPath, const char* newPath) override {
      std::unique_ptr<NewReturn> file;
      files->createNewReturn(newPath, FileFacts{}, file);
      file->commit(newPath, nullptr, 0, false);
      return RecordingWork::convertReturn(run, oldPath, newPath);
    }
  } syncing;
  syncing.files = &fs;
  addFile("C:\\A.R92");
  fs.addDirectory("C:\\NEW");
  EXPECT_EQ(runWith({"-XC:\\RF.CTL", "-YC:\\TAX.EXE"}), 255);  // no control file: nothing synced
  EXPECT_TRUE(fs.syncs.empty());
  addFile("C:\\RF.CTL", "  C:\\\n  C:\\NEW\n  1A\n  1B\n");
  run = std::make_unique<RunState>();
  std::vector<char*> argv;
  std::string args[] = {"ROLLFWD", "-XC:\\RF.CTL", "-YC:\\TAX.EXE"};
  for (std::string& a : args) argv.push_back(a.data());
  // Copies the list of syncs at the moment of the hand-over. Looking at the list only after the
  // run could not tell a sync done in time from one done too late.
  struct CheckingProcess : Process {
    MemoryFileSystem* files = nullptr;
    std::vector<std::string> syncsAtHandOver;
    Status handOver(const char*) override {
      syncsAtHandOver = files->syncs;
      // A reason other than the usual ENOENT, so the last line checked below must come from this
      // process.
      return hostFailure(EACCES);
    }
  } checking;
  checking.files = &fs;
  // Calls the driver directly because runWith would pass the fixture's own work and process.
  EXPECT_EQ(runDriver(3, argv.data(), *run, {fs, console, checking, syncing, syncing, stderr}), 255);
  EXPECT_EQ(checking.syncsAtHandOver, (std::vector<std::string>{"folder C:\\NEW", "folder C:\\"}));
  // Nothing more is synced after the hand-over has failed.
  EXPECT_EQ(fs.syncs, checking.syncsAtHandOver);
  EXPECT_EQ(lastLine(), "Permission denied");
}

TEST_F(DriverTest, ControlFileThatEndsEarlyOrOverflowsIsRefused) {
  const std::string longName(70, 'N');
  const std::string longLine(200, ' ');
  // Each text stops before the first return is named: a conversion needs two folder lines first, a
  // labels run the folder, the layout and the output name.
  const char* cases[] = {
      "",
      "  C:\\\n",
      "  C:\\\n  C:\\\n",
      "  C:\\\n  C:\\\n\x1A  1A\n",  // nothing after the end mark is read
      "  C:\\\nxL0106350099000001\n  LPT1\n",
      "  C:\\\nxL0106350099000001\n",
      "  C:\\\nxL0106350099000001",
  };
  std::vector<std::string> all(std::begin(cases), std::end(cases));
  // The overlong cases are a name of 70 characters, a line of 200, a folder of 70 and a labels
  // output name of 40. They are refused, not cut to fit.
  all.push_back("  C:\\\n  C:\\\n  1" + longName + "\n");
  all.push_back("  C:\\\n  C:\\\n" + longLine + "\n  1A\n");
  all.push_back("  " + std::string(70, 'P') + "\n  C:\\\n  1A\n");
  all.push_back("  C:\\\nxL0106350099000001\n  " + std::string(40, 'L') + "\n  1A\n");
  for (const std::string& control : all) {
    SCOPED_TRACE(control);
    fs = MemoryFileSystem();
    // Both the old and the new return exist, so a refusal cannot come from a missing file.
    addFile("C:\\A.R92");
    addFile("C:\\A.R93");
    terminal = ScriptedTerminal();
    work = RecordingWork();
    run = std::make_unique<RunState>();
    EXPECT_EQ(runBatch(control), 255);
    ASSERT_FALSE(terminal.lines.empty());
    EXPECT_EQ(terminal.lines[0], kUsageFirstLine);
    EXPECT_TRUE(work.calls.empty());
    // A refused control file is left in place, unlike one that was worked through.
    EXPECT_TRUE(fs.hasFile("C:\\RF.CTL"));
    EXPECT_TRUE(process.handOvers.empty());
    EXPECT_EQ(fs.openHandles(), 0);
  }
}

// As editors save control files: a last line without its line feed, a
// UTF-8 byte-order mark before the first, a DOS end mark after the last.
TEST_F(DriverTest, ControlFileAsEditorsSaveItNamesEveryReturn) {
  const std::vector<std::string> both = {"convert 1 C:\\A.R92 C:\\A.R93", "convert 2 C:\\B.R92 C:\\B.R93"};
  const std::vector<std::string> first = {"convert 1 C:\\A.R92 C:\\A.R93"};
  // The end mark counts wherever it stands: directly after 2B it ends that line and B is still
  // converted, but in front of the 2B line it hides it and only A is.
  const struct {
    std::string control;
    std::vector<std::string> calls;
  } cases[] = {
      {"  C:\\\n  C:\\\n  1A\n  2B", both},
      {"  C:\\\r\n  C:\\\r\n  1A\r\n  2B\r", both},
      {"\xEF\xBB\xBF  C:\\\n  C:\\\n  1A\n  2B\n", both},
      {"\xEF\xBB\xBF  C:\\\n  C:\\\n  1A", first},
      {"  C:\\\r\n  C:\\\r\n  1A\r\n  2B\r\n\x1A", both},
      {"  C:\\\n  C:\\\n  1A\n  2B\x1A", both},
      {"  C:\\\n  C:\\\n  1A\n\x1A  2B\n", first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    fs = MemoryFileSystem();
    addFile("C:\\A.R92");
    terminal = ScriptedTerminal();
    process = RecordingProcess();
    work = RecordingWork();
    run = std::make_unique<RunState>();
    EXPECT_EQ(runBatch(c.control), 255);
    EXPECT_EQ(work.calls, c.calls);
    // Removal and a single hand-over show that these endings count as a normal end of the file,
    // not as an error.
    EXPECT_FALSE(fs.hasFile("C:\\RF.CTL"));
    EXPECT_EQ(process.handOvers.size(), 1u);
  }
}

TEST_F(DriverTest, ControlLineTooLongInTheLoopEndsTheRunWithTheUsageText) {
  addFile("C:\\A.R92");
  // A and B are converted before the line of 200 characters is read, so the error cannot undo
  // them; 1C after it is never reached. The control file stays and the return program is not
  // started.
  EXPECT_EQ(runBatch("  C:\\\n  C:\\\n  1A\n  1B\n" + std::string(200, 'x') + "\n  1C\n"), 255);
  EXPECT_EQ(work.calls.size(), 2u);
  EXPECT_EQ(terminal.lines[0], kUsageFirstLine);
  EXPECT_TRUE(fs.hasFile("C:\\RF.CTL"));
  EXPECT_TRUE(process.handOvers.empty());
  EXPECT_EQ(fs.openHandles(), 0);
}

TEST_F(DriverTest, LabelLayoutFromControlLineTwo) {
  struct Case {
    const char* line2;
    LabelLayout expected;
  };
  // After the two leading characters come eight fields of two characters, in the order of the
  // checks below. In the third line they read 07, -1, " -", +9, -1, 11, 10, -9: across 7 becomes
  // 1, a lone sign counts as 0, rows -1 becomes 99 and margin 11 becomes 0, while the negative
  // line and copy counts are kept. In the first line the margin field is 99 and also becomes 0.
  const Case cases[] = {
      {"xL0206400010990402", {2, 6, 40, 0, 10, 0, 4, 2}},
      {"xL0106350099 50001", {1, 6, 35, 0, 99, 5, 0, 1}},
      {"xL07-1 -+9-11110-9", {1, -1, 0, 9, 99, 0, 10, -9}},  // across 7, rows -1, margin 11 brought into range
      {"xL03", {3, 0, 0, 0, 0, 0, 0, 0}},                     // missing fields read as empty, never as stale bytes
      {"xL0304300100100001", {3, 4, 30, 1, 0, 10, 0, 1}},     // the edges of the ranges stay: 3 across, margin 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line2);
    fs = MemoryFileSystem();
    addFile("C:\\LAB\\A.R93");
    work = RecordingWork();
    run = std::make_unique<RunState>();
    EXPECT_EQ(runBatch(std::string("  C:\\LAB\n") + c.line2 + "\n  PRN\n  3A\n"), 255);
    const LabelLayout& got = run->settings.layout;
    EXPECT_EQ(got.labelsAcross, c.expected.labelsAcross);
    EXPECT_EQ(got.linesPerLabel, c.expected.linesPerLabel);
    EXPECT_EQ(got.labelWidth, c.expected.labelWidth);
    EXPECT_EQ(got.gap, c.expected.gap);
    EXPECT_EQ(got.rowsPerPage, c.expected.rowsPerPage);
    EXPECT_EQ(got.leftMargin, c.expected.leftMargin);
    EXPECT_EQ(got.topLines, c.expected.topLines);
    EXPECT_EQ(got.copiesPerReturn, c.expected.copiesPerReturn);
    EXPECT_STREQ(run->settings.labelsOutputName, "PRN");
    // In a labels run the first line names the folder of the new returns, as these are the ones
    // read.
    EXPECT_STREQ(run->settings.newReturnsPath, "C:\\LAB");
    // The margin is kept as a string of blanks: 10 gives ten blanks, 0 an empty string.
    EXPECT_STREQ(run->labelOutput.leftMargin, std::string(c.expected.leftMargin, ' ').c_str());
  }
}

TEST_F(DriverTest, LabelsRunGathersEachCopyFromTheNewReturnsAndFinishes) {
  addFile("C:\\LAB\\A.R93");
  addFile("C:\\LAB\\A.R92");  // labels read only the new-year file
  // Level 3 is no conversion level, but a labels run does not use it.
  EXPECT_EQ(runBatch("  C:\\LAB\nxL0206350099000002\n  LPT1\n  3A\n  3B\n"), 255);
  // The layout asks for two copies, so each return is collected and emitted twice in strict pairs.
  // B.R93 does not exist but is still passed on, as with later lines of a conversion.
  EXPECT_EQ(work.calls, (std::vector<std::string>{"collect C:\\LAB\\A.R93", "emit", "collect C:\\LAB\\A.R93", "emit",
                                                  "collect C:\\LAB\\B.R93", "emit", "collect C:\\LAB\\B.R93", "emit",
                                                  "finish"}));
  EXPECT_STREQ(run->searchPattern, "C:\\LAB\\A.R93");
  EXPECT_FALSE(fs.hasFile("C:\\RF.CTL"));
  EXPECT_EQ(process.handOvers.size(), 1u);
}

TEST_F(DriverTest, LabelsOutputThatFailsEndsTheRunAbnormally) {
  for (bool atFinish : {false, true}) {
    SCOPED_TRACE(atFinish);
    fs = MemoryFileSystem();
    addFile("C:\\A.R93");
    work = RecordingWork();
    // Index 1 is the emit for B; in the other pass -1 lets each emit succeed so that only the
    // finish fails.
    work.failEmitAt = atFinish ? -1 : 1;
    work.finishFails = atFinish;
    run = std::make_unique<RunState>();
    // runWith appends to this string, so the second pass would otherwise see the text twice.
    errors.clear();
    EXPECT_EQ(runBatch("  C:\\\nxL0106350099000001\n  LPT1\n  1A\n  1B\n  1C\n"), 3);
    EXPECT_EQ(errors, "\r\nabnormal program termination\r\n");
    EXPECT_EQ(work.calls.back(), atFinish ? "finish" : "emit");
    // Failing at the second emit gives two pairs of collect and emit, 4 calls, with no finish
    // after them. Failing at the finish gives three pairs and the finish, 7 calls.
    EXPECT_EQ(work.calls.size(), atFinish ? 7u : 4u);
    // An abnormal end skips both the removal of the control file and the hand-over.
    EXPECT_TRUE(fs.hasFile("C:\\RF.CTL"));
    EXPECT_TRUE(process.handOvers.empty());
  }
}

TEST(ControlLineTest, CarriageReturnsDroppedAndLengthLimited) {
  MemoryFileSystem fs;
  // Four lines: "ab" once its carriage returns are dropped, an empty one, 199 characters, and 200.
  // The third has a carriage return as its 200th character before the line feed and still fits,
  // because that character is not counted.
  std::string text = "a\rb\r\n\n" + std::string(199, 'x') + "\r\n" + std::string(200, 'y') + "\n";
  fs.addFile("C:\\C.TXT", std::vector<uint8_t>(text.begin(), text.end()));
  ControlFile control;
  FileFacts facts;
  ASSERT_TRUE(fs.readFile("C:\\C.TXT", OpenMode::kReadText, control.bytes, facts).ok());
  ASSERT_EQ(readControlLine(control), ControlLine::kRead);
  EXPECT_STREQ(controlLineText(control), "ab");
  ASSERT_EQ(readControlLine(control), ControlLine::kRead);
  EXPECT_STREQ(controlLineText(control), "");
  ASSERT_EQ(readControlLine(control), ControlLine::kRead);
  EXPECT_EQ(std::string(controlLineText(control)), std::string(199, 'x'));
  EXPECT_EQ(readControlLine(control), ControlLine::kTooLong);
}

TEST(ExtensionTest, ReplacesFromTheFirstPeriodOrAppends) {
  struct Case {
    const char* name;
    const char* expected;
  };
  for (const Case& c : {Case{"MYTAX", "MYTAX.R92"}, Case{"MYTAX.TXT", "MYTAX.R92"}, Case{"A.B.C", "A.R92"},
                        Case{"*.*", "*.R92"}, Case{"", ".R92"}, Case{".X", ".R92"}}) {
    char name[20];
    // setExtension edits the name in place, so it needs a writable copy with room to grow.
    std::snprintf(name, sizeof name, "%s", c.name);
    EXPECT_TRUE(setExtension(name, sizeof name, ".R92"));
    EXPECT_STREQ(name, c.expected);
  }
  // Seven letters and the terminating zero fill the 8 bytes, and the extension would need 12. The
  // call must report this and leave the name whole, not half changed.
  char full[8] = "ABCDEFG";
  EXPECT_FALSE(setExtension(full, sizeof full, ".R92"));
  EXPECT_STREQ(full, "ABCDEFG");
}

TEST(UsageTest, LinesStandAtTheirRowsFromColumnOne) {
  ScriptedTerminal terminal;
  Console console;
  console.terminal = &terminal;
  // An unusual colour and some old text are put on the screen first, so the checks on row 2 fail
  // if showUsage does not clear both.
  console.attribute = 0x4E;
  putText(console, 2, 0, "old text");
  showUsage(console);
  auto row = [&](int r) {
    std::string text;
    for (const Cell& cell : console.screen.cells[r]) text += static_cast<char>(cell.character);
    // Cuts trailing blanks. For a row of blanks only, find_last_not_of gives npos; adding 1 wraps
    // to 0 and the whole text is erased, so such a row compares equal to "".
    return text.erase(text.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(row(0), "");
  EXPECT_EQ(row(1), std::string(" ") + kUsageFirstLine);
  EXPECT_EQ(row(2), "");
  EXPECT_EQ(row(12), "      If not entered, *.R92 is assumed.");
  EXPECT_EQ(row(22), " Example:  ROLLFWD  -1  -AA: -BMYTAX.R92  -CB:");
  EXPECT_EQ(row(24), "      and create a 1993 tax file named MYTAX.R93 on drive B:");
  // Column 3 lay within "old text", which covered columns 0 to 7 in the old colour.
  EXPECT_EQ(console.screen.cells[2][3].attribute, kDefaultAttribute);
  EXPECT_EQ(terminal.lines.size(), 24u);  // rows 1 to 24, the empty ones as empty lines
}

}  // namespace
}  // namespace rollfwd
