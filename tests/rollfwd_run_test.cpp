// The program as a user or the main tax program runs it: without a
// controlling terminal, so every message comes as a line on standard error
// and nothing at all on standard output (but the answers to --help and
// --version).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/run_support.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

const char kUsage[] =
    "Syntax: ROLLFWD [-1] [-2] [-Apath92] [-Bfile92] [-Cpath93] [-Dfile93]\n"
    "\n"
    "-1 = Means to get only 1040 personal information.  Default.\n"
    "-2 = Means to get descriptive info from 1040 & most schedules.\n"
    "\n"
    "-A = The drive and/or path where 1992 tax returns are located.\n"
    "     If not entered, the current path is assumed.\n"
    "\n"
    "-B = The filename of the 1992 tax return where data comes from.\n"
    "     This must have an extension of .R92, but may contain the\n"
    "     wildcard character (*) to convert several files at once.\n"
    "     If not entered, *.R92 is assumed.\n"
    "\n"
    "-C = The drive and/or path where the 1993 returns are to be saved.\n"
    "     If not entered, the current path is assumed.\n"
    "\n"
    "-D = The filename for the new 1993 tax return.\n"
    "     The extension must be .R93.  If not entered, the 1992\n"
    "     filename plus .R93 will be used.  This parameter cannot\n"
    "     be entered if the wildcard character (*) is entered in -A.\n"
    "\n"
    "Example:  ROLLFWD  -1  -AA: -BMYTAX.R92  -CB:\n"
    "     Would read just the 1040 personal info from MYTAX.R92 on drive A:\n"
    "     and create a 1993 tax file named MYTAX.R93 on drive B:\n";

const char kBanner[] =
    "\n"
    "Vantrel(tm) Conversion Utility (1992 -> 1993)\n"
    "Carries 1992 return data into 1993 return files.\n"
    "\n"
    "Press any key when your 1992 data disk is ready......\n"
    "\n";

class RollfwdRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path.empty()); }

  ProgramRun rollfwd(const std::vector<std::string>& args, const std::string& input = "") {
    return runProgram(buildDirectory() + "/rollfwd", args, dir.path, input,
                      {{"ROLLFWD_RECORD", dir / "record.txt"}});
  }

  // A return file built from a text form of the samples or test data.
  void addReturn(const std::string& textFile, const std::string& name) {
    std::vector<uint8_t> bytes;
    std::string error;
    std::string text = readWholeFile(sourceDirectory() + "/" + textFile);
    ASSERT_FALSE(text.empty()) << textFile << " not found";
    ASSERT_TRUE(buildReturnFromText(text, bytes, error)) << error;
    dir.write(name, std::string(bytes.begin(), bytes.end()));
  }

  // The stand-in for the main tax program, under a lower-case name: the
  // upper-cased -Y path still finds it.
  void addReturnProgram() {
    std::filesystem::copy_file(buildDirectory() + "/return_recorder", dir / "taxprog");
  }

  TestDirectory dir;
};

TEST_F(RollfwdRunTest, ChecksEndTheRunWithTheirMessageAndStatus) {
  addReturn("samples/SMITH.txt", "OLD/SMITH.R92");
  std::filesystem::create_directories(dir / "NEW");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errors;
  };
  const Case cases[] = {
      {{"x"}, 255, kUsage},
      {{"-1", "-AOLD", "mytax"}, 255, kUsage},
      // After the usage text, what failed.
      {{"-A" + std::string(70, 'P')}, 255, std::string(kUsage) + "-A too long (at most 69 characters)\n"},
      {{"-XRF.CTL", "-YTAXPROG"}, 255,
       std::string(kUsage) + "Cannot open control file:\nRF.CTL\nNo such file or directory\n"},
      {{"-3"}, 1, "Invalid conversion option. Must be -1 or -2\n"},
      {{"-ANOWHERE"}, 2, "Invalid -A parameter (drive for 1992 returns).\nNOWHERE\nNo such file or directory\n"},
      {{"-AA:"}, 2, "Invalid -A parameter (drive for 1992 returns).\nA:\\\nNo such file or directory\n"},
      {{"-AOLD", "-CNOWHERE"}, 3, "Invalid -C parameter (drive for 1993 returns).\nNOWHERE\nNo such file or directory\n"},
      {{"-AOLD", "-CNEW", "-B*.R92", "-DNEW"}, 4,
       "Can't use 1992 filename with a wildcard character\nin the 1992 filename.\n"},
      {{"-AOLD", "-CNEW", "-BJONES"}, 6, std::string(kBanner) + "1992 tax return file not found.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProgramRun run = rollfwd(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(run.output, "");
  }
  EXPECT_FALSE(dir.has("NEW/SMITH.R93"));
}

// Runs of blanks and line breaks as one space: text as it reads, however
// it is wrapped.
std::string asRead(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// The README's table of options: each option and its meaning as they read,
// without the backticks.
std::vector<std::pair<std::string, std::string>> readmeOptions() {
  std::vector<std::pair<std::string, std::string>> options;
  std::string readme = readWholeFile(sourceDirectory() + "/README.md");
  for (const std::string& line : linesOf(readme)) {
    if (line.rfind("| `-", 0) != 0) continue;
    size_t split = line.find(" | ");
    std::string option = line.substr(3, line.find('`', 3) - 3);
    std::string meaning = line.substr(split + 3, line.size() - split - 3 - 2);
    meaning.erase(std::remove(meaning.begin(), meaning.end(), '`'), meaning.end());
    options.emplace_back(option, meaning);
  }
  return options;
}

// --help tells the program's own truth: every option of the README's table
// with its meaning, the default level, batch mode, the reports and the
// manual; not the usage text's slips (-1 as the default, -A for -B).
TEST_F(RollfwdRunTest, HelpGivesEveryOptionAsTheReadmesTableDoes) {
  ProgramRun help = rollfwd({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.errors, "");
  const std::string text = asRead(help.output);
  const auto options = readmeOptions();
  ASSERT_GE(options.size(), 13u) << "the README's option table was not found";
  for (const auto& [option, meaning] : options) {
    EXPECT_NE(text.find(option + " " + meaning), std::string::npos) << option << " " << meaning;
  }
  for (const char* words : {"The level is 2 unless -1 is given.", "Batch mode (-Y)", "The report (--report, --report-json)",
                            "a run stopped by Ctrl-C, SIGTERM or SIGHUP", "man rollfwd"}) {
    EXPECT_NE(text.find(words), std::string::npos) << words;
  }
  EXPECT_EQ(text.find("Default."), std::string::npos);
  EXPECT_EQ(text.find("entered in -A"), std::string::npos);
  for (const std::string& line : linesOf(help.output)) EXPECT_LE(line.size(), 79u) << line;
}

// The two long options answer on standard output and end with status 0,
// whatever else the command line holds; written otherwise they are options
// like any other.
TEST_F(RollfwdRunTest, HelpAndVersionAnswerOnStandardOutput) {
  ProgramRun help = rollfwd({"-Q", "--help", "x"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("rollfwd(1)"), std::string::npos) << help.output;
  EXPECT_EQ(help.errors, "");

  ProgramRun version = rollfwd({"-1", "--version", "x"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output.rfind("rollfwd ", 0), 0u) << version.output;
  EXPECT_EQ(version.output.back(), '\n');
  EXPECT_EQ(version.errors, "");

  ProgramRun upper = rollfwd({"--HELP"});
  EXPECT_EQ(upper.status, 1);
  EXPECT_EQ(upper.errors, "Invalid conversion option. Must be -1 or -2\n");
  EXPECT_EQ(upper.output, "");
}

TEST_F(RollfwdRunTest, SpecsAndPathsNameTheReturnsConverted) {
  // The DOS form of an absolute path: drive C is the host root.
  std::string absoluteOld = "-AC:" + std::string(dir / "OLD");
  std::replace(absoluteOld.begin(), absoluteOld.end(), '/', '\\');
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {{"-AOLD", "-CNEW", "-Bmytax"}, {"MYTAX.R93"}},
      {{"-AOLD", "-CNEW", "-Bmytax.txt"}, {"MYTAX.R93"}},
      {{"-aold", "-cnew", "-B*.*"}, {"MYTAX.R93", "ZED.R93"}},
      {{absoluteOld, "-CNEW", "-1"}, {"MYTAX.R93", "ZED.R93"}},
      {{"-AOLD", "-CNEW", "-BMYTAX", "-Dnew.txt"}, {"NEW.R93"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    std::filesystem::remove_all(dir / "OLD");
    std::filesystem::remove_all(dir / "NEW");
    std::filesystem::create_directories(dir / "NEW");
    addReturn("samples/SMITH.txt", "OLD/MYTAX.R92");
    addReturn("samples/JONES.txt", "OLD/ZED.R92");
    addReturn("samples/BROWN.txt", "OLD/OTHER.TXT");
    ProgramRun run = rollfwd(c.args);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors.substr(0, sizeof kBanner - 1), kBanner);
    EXPECT_EQ(run.output, "");
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "NEW")) {
      written.push_back(entry.path().filename().string());
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.written);
  }
}

TEST_F(RollfwdRunTest, BatchRunConvertsTheNamedReturnsRemovesTheControlFileAndHandsOver) {
  addReturn("samples/SMITH.txt", "OLD/SMITH.R92");
  addReturn("samples/JONES.txt", "OLD/JONES.R92");
  addReturn("samples/DAVIS.txt", "OLD/DAVIS.R92");  // not named: not converted
  std::filesystem::create_directories(dir / "NEW");
  addReturnProgram();
  dir.write("RF.CTL", "  OLD\r\n  NEW\r\n  1SMITH\r\n  2JONES   \r\n");
  ProgramRun run = rollfwd({"-XRF.CTL", "-Ytaxprog"});
  EXPECT_EQ(run.status, 42) << run.errors;  // the return program's status
  EXPECT_EQ(readWholeFile(dir / "record.txt"), "1\n[ ]\n");
  EXPECT_FALSE(dir.has("RF.CTL"));
  EXPECT_TRUE(dir.has("NEW/SMITH.R93")) << run.errors;
  EXPECT_TRUE(dir.has("NEW/JONES.R93"));
  EXPECT_FALSE(dir.has("NEW/DAVIS.R93"));
  EXPECT_EQ(run.errors.find("Press any key"), std::string::npos);  // no banner, no key wait
  EXPECT_EQ(run.output, "");

  // A return program that cannot be started: status 255 before the first
  // return, the control file kept.
  std::filesystem::remove(dir / "NEW/SMITH.R93");
  dir.write("RF.CTL", "  OLD\n  NEW\n  1SMITH\n");
  run = rollfwd({"-XRF.CTL", "-YNOPROG"}, "y");
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(dir.has("RF.CTL"));
  EXPECT_FALSE(dir.has("NEW/SMITH.R93"));
}

TEST_F(RollfwdRunTest, ControlFileThatEndsEarlyIsRefusedAndKept) {
  addReturn("samples/SMITH.txt", "OLD/SMITH.R92");
  addReturnProgram();
  for (const char* control : {"  OLD\n  OLD\n", "  OLD\nxL0106350099000001\n"}) {
    SCOPED_TRACE(control);
    dir.write("RF.CTL", control);
    ProgramRun run = rollfwd({"-XRF.CTL", "-YTAXPROG"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.errors, kUsage);
    EXPECT_TRUE(dir.has("RF.CTL"));
    EXPECT_FALSE(dir.has("record.txt"));
  }
}

// Saved by an editor that puts a byte-order mark before UTF-8 text and no
// line feed after the last line: both returns are converted.
TEST_F(RollfwdRunTest, ControlFileWithAByteOrderMarkAndNoLastLineFeedNamesEveryReturn) {
  addReturn("samples/SMITH.txt", "OLD/SMITH.R92");
  addReturn("samples/JONES.txt", "OLD/JONES.R92");
  std::filesystem::create_directories(dir / "NEW");
  addReturnProgram();
  dir.write("RF.CTL", "\xEF\xBB\xBF  OLD\r\n  NEW\r\n  2SMITH\r\n  2JONES");
  ProgramRun run = rollfwd({"-XRF.CTL", "-YTAXPROG"});
  EXPECT_EQ(run.status, 42) << run.errors;
  EXPECT_TRUE(dir.has("NEW/SMITH.R93")) << run.errors;
  EXPECT_TRUE(dir.has("NEW/JONES.R93")) << run.errors;
  EXPECT_FALSE(dir.has("RF.CTL"));
}

// A later line naming a return in a folder below the old one is refused as
// the first line's would be: nothing is read or written there, and the run
// goes on with the next line.
TEST_F(RollfwdRunTest, LaterControlLineWithAFolderIsRefusedAndTheRunGoesOn) {
  addReturn("samples/SMITH.txt", "OLD/SMITH.R92");
  addReturn("samples/JONES.txt", "OLD/JONES.R92");
  addReturn("samples/DAVIS.txt", "OLD/SUB/X.R92");
  addReturn("samples/DAVIS.txt", "OLD/sub/smith.R92");
  std::filesystem::create_directories(dir / "NEW/SUB");
  std::filesystem::create_directories(dir / "NEW/sub");
  addReturnProgram();
  dir.write("RF.CTL", "  OLD\n  NEW\n  2SMITH\n  2SUB\\X\n  2sub/smith\n  2JONES\n");
  ProgramRun run = rollfwd({"-XRF.CTL", "-YTAXPROG"});
  EXPECT_EQ(run.status, 42) << run.errors;
  EXPECT_NE(run.errors.find("Invalid -B parameter (1992 filename without a folder).\nSUB\\X\n"), std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("Invalid -B parameter (1992 filename without a folder).\nsub/smith\n"), std::string::npos)
      << run.errors;
  EXPECT_TRUE(std::filesystem::is_empty(dir / "NEW/SUB"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "NEW/sub"));
  EXPECT_TRUE(dir.has("NEW/SMITH.R93")) << run.errors;
  EXPECT_TRUE(dir.has("NEW/JONES.R93")) << run.errors;
  EXPECT_FALSE(dir.has("RF.CTL"));
}

TEST_F(RollfwdRunTest, LabelsRunPrintsToAFileAndHandsOver) {
  addReturn("tests/data/labels_form1.txt", "NEW/SMITH.R93");
  addReturnProgram();
  dir.write("RF.CTL", "  NEW\nxL0106350099000002\n  LABELS.TXT\n  9SMITH\n");
  ProgramRun run = rollfwd({"-XRF.CTL", "-YTAXPROG"});
  EXPECT_EQ(run.status, 42) << run.errors;
  std::string label = "JOHN & MARY SMITH" + std::string(19, ' ') + "\r\n" + "12 MAIN ST" + std::string(26, ' ') +
                      "\r\n" + "DALLAS TX 75001" + std::string(21, ' ') + "\r\n\r\n\r\n\r\n";
  EXPECT_EQ(readWholeFile(dir / "LABELS.TXT"), label + label);  // two copies
  EXPECT_FALSE(dir.has("RF.CTL"));
}

// Three returns, three copies each, two across with a margin, a gap, a top line
// and two rows per page: pages end with form feeds, and the last page holds
// a partly filled row.
TEST_F(RollfwdRunTest, LabelsRunLaysOutPagesOfSeveralReturns) {
  const char* names[] = {"SMITH", "JONES", "BROWN"};
  for (const char* name : names) addReturn(std::string("samples/") + name + ".txt", std::string("NEW/") + name + ".R93");
  addReturnProgram();
  // Across 2, 4 lines per label, width 28, gap 1, 2 rows per page, margin 2,
  // 1 top line, 3 copies.
  dir.write("RF.CTL", "  NEW\nxL0204280102020103\n  LABELS.TXT\n  2SMITH\n  2JONES\n  2BROWN\n");
  ProgramRun run = rollfwd({"-XRF.CTL", "-YTAXPROG"});
  EXPECT_EQ(run.status, 42) << run.errors;
  ASSERT_TRUE(dir.has("LABELS.TXT")) << run.errors;
  EXPECT_EQ(readWholeFile(dir / "LABELS.TXT"), readWholeFile(std::filesystem::path(sourceDirectory()) /
                                                             "tests/data/labels_pages.expected"));
}

// A labels output that would land on a return, standing or not, or on the
// control file is refused before anything is written, as an output that
// cannot be opened: the return and the control file stay as they were.
TEST_F(RollfwdRunTest, LabelsOutputOnAReturnOrOnTheControlFileIsRefusedBeforeAnythingIsWritten) {
  addReturn("tests/data/labels_form1.txt", "NEW/SMITH.R93");
  const std::string smith = readWholeFile(dir / "NEW/SMITH.R93");
  addReturnProgram();
  struct Case {
    const char* output;
    const char* reason;
  };
  for (const Case& c : {Case{"NEW\\SMITH.R93", "it is a tax return"}, Case{"new\\smith.r93", "it is a tax return"},
                        Case{"NEW\\JONES.R93", "it is a tax return"}, Case{"NEW\\OLD.R92", "it is a tax return"},
                        Case{"RF.CTL", "it is the control file"}, Case{"rf.ctl", "it is the control file"}}) {
    SCOPED_TRACE(c.output);
    const std::string control = std::string("  NEW\nxL0106350099000001\n  ") + c.output + "\n  1SMITH\n";
    dir.write("RF.CTL", control);
    ProgramRun run = rollfwd({"-XRF.CTL", "-YTAXPROG"});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.errors.find(std::string("Cannot open LABELS file\n") + c.reason + "\n"), std::string::npos)
        << run.errors;
    EXPECT_EQ(readWholeFile(dir / "NEW/SMITH.R93"), smith);
    EXPECT_FALSE(dir.has("NEW/JONES.R93"));
    EXPECT_FALSE(dir.has("NEW/OLD.R92"));
    EXPECT_EQ(readWholeFile(dir / "RF.CTL"), control);
    EXPECT_FALSE(dir.has("record.txt"));
  }
}

TEST_F(RollfwdRunTest, LabelsOutputThatCannotBeOpenedEndsTheRunAbnormally) {
  addReturn("tests/data/labels_form1.txt", "NEW/SMITH.R93");
  addReturnProgram();
  dir.write("RF.CTL", "  NEW\nxL0106350099000001\n  NODIR/LABELS.TXT\n  1SMITH\n");
  ProgramRun run = rollfwd({"-XRF.CTL", "-YTAXPROG"});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.errors.find("Cannot open LABELS file\n"), std::string::npos) << run.errors;
  const std::string ending = "\r\nabnormal program termination\r\n";
  ASSERT_GE(run.errors.size(), ending.size());
  EXPECT_EQ(run.errors.substr(run.errors.size() - ending.size()), ending);
  EXPECT_TRUE(dir.has("RF.CTL"));
  EXPECT_FALSE(dir.has("record.txt"));
}

}  // namespace
}  // namespace rollfwd
