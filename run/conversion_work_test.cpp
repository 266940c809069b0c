// What the run shows while it converts a return: the converting line or box,
// the overwrite question and the skip box, and each failure's messages with
// the path and, after a failure of the host, the host's reason.
#include "run/conversion_work.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/faulty_file_system.h"
#include "testing/fixtures.h"
#include "testing/memory_file_system.h"
#include "testing/operation_log.h"
#include "testing/scripted_terminal.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

// The path is 16 characters long, so sizeof gives 17 with the NUL; the screen checks below
// subtract that one.
constexpr char kOld[] = "C:\\OLD\\SMITH.R92";
constexpr char kNew[] = "C:\\NEW\\SMITH.R93";
// These bytes differ from the converted fixture, so a file that was left alone can be told from
// one that was replaced.
const std::vector<uint8_t> kExisting = {'O', 'L', 'D', ' ', 'R', '9', '3'};
// The log joins a title and its path with one blank, although the code under test writes them in
// separate calls.
const std::string kConvertingLine = std::string("Converting... ") + kNew;
const std::string kOverwriteLine = std::string("A 1993 tax return already exists named: ") + kNew;
constexpr char kOverwriteBody2[] = "Press Y to RE-CONVERT and write over the existing file.";
constexpr char kOverwriteBody3[] = "Press any other key to skip this tax return.";

// Gives each test an in-memory host with both returns folders, a scripted terminal and a run whose
// line index is built. The old return is left for the test to add, since its absence or state is
// often what is tested. State that outlasts one conversion sits in the run, the console and the
// file system, so a test can convert several times and change one thing between the calls.
class ConversionWorkTest : public testing::Test {
 protected:
  ConversionWorkTest() {
    console.terminal = &terminal;
    fs.addDirectory("C:\\OLD");
    fs.addDirectory("C:\\NEW");
    run->lineIndex = buildLineIndex();
  }

  // 0, 7 or 8, as the run takes it.
  int convert(FileSystem& files, const char* newPath = kNew) {
    // A new ConversionWork for each call takes its batch setting from the run again, so a test may
    // switch run->settings.batch between conversions.
    ConversionWork work(files, console);
    int status = work.convertReturn(*run, kOld, newPath);
    // The flush comes before the caller looks at terminal.lines, so a message line still held back
    // by the console is logged by then.
    flushMessageLog(console);
    return status;
  }
  int convert() { return convert(fs); }

  std::string screenRow(int row) {
    std::string s;
    for (const Cell& cell : console.screen.cells[row]) s.push_back(static_cast<char>(cell.character));
    return s;
  }
  // The row without its trailing blanks.
  std::string screenText(int row) {
    std::string s = screenRow(row);
    // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
    // an empty string.
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  MemoryFileSystem fs;
  ScriptedTerminal terminal;
  Console console;
  std::unique_ptr<RunState> run = std::make_unique<RunState>();
};

TEST_F(ConversionWorkTest, ShowsThePathBesideTheMessageOrInTheBatchBox) {
  fs.addFile(kOld, fixtureReturn("convert_basic.txt"));
  EXPECT_EQ(convert(), 0);
  EXPECT_EQ(fs.fileData(kNew), fixtureReturn("convert_basic_new.txt"));
  EXPECT_EQ(terminal.lines, std::vector<std::string>{kConvertingLine});
  EXPECT_EQ(terminal.beeps, 0);

  // The path goes in its column of the message's row, over what stood there.
  fs.remove(kNew);
  console.messageRow = 5;
  // Column 14 lies between the message, which ends in column 13, and the path, which starts in 15.
  // The mark survives only if neither write spills into it.
  console.screen.cells[5][14].character = '#';
  EXPECT_EQ(convert(), 0);
  EXPECT_EQ(screenRow(5).substr(0, 15 + sizeof kNew - 1), std::string(" Converting...#") + kNew);

  run->settings.batch = true;
  fs.remove(kNew);
  terminal.lines.clear();
  EXPECT_EQ(convert(), 0);
  // The box's left border is in column 6. Border, blank, "Converting:" and blank make 14
  // characters, so the path starts in column 20.
  EXPECT_EQ(screenRow(11).substr(6, 14 + sizeof kNew - 1), std::string("\xB3 Converting: ") + kNew);
  EXPECT_EQ(terminal.lines, std::vector<std::string>{std::string("Converting: ") + kNew});
}

struct KeyCase {
  const char* name;
  // A std::string rather than a C string, because an extended key begins with a NUL.
  std::string keys;
  bool replaces;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of its raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class OverwriteQuestionTest : public ConversionWorkTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(OverwriteQuestionTest, ReplacesOnlyOnYes) {
  const KeyCase& c = GetParam();
  fs.addFile(kOld, fixtureReturn("convert_basic.txt"));
  fs.addFile(kNew, kExisting);
  // The Q is a sentinel: if it is all that remains afterwards, the question took exactly one key
  // press, neither leaving a code behind nor reading ahead.
  terminal.keys = c.keys + "Q";
  EXPECT_EQ(convert(), c.replaces ? 0 : 8);
  EXPECT_EQ(terminal.beeps, 1);
  EXPECT_EQ(terminal.keys, "Q");  // both codes of an extended key are taken
  // An assertion that ends the test here, as the next line would index an empty vector.
  ASSERT_FALSE(terminal.lines.empty());
  EXPECT_EQ(terminal.lines[0], kOverwriteLine);
  if (c.replaces) {
    EXPECT_EQ(fs.fileData(kNew), fixtureReturn("convert_basic_new.txt"));
  } else {
    // Without a screen each box logs its title row and its body rows.
    EXPECT_EQ(terminal.lines, (std::vector<std::string>{kOverwriteLine, kOverwriteBody2, kOverwriteBody3,
                                                        std::string("Skipping: ") + kNew}));
    EXPECT_EQ(screenRow(11).substr(6, 12 + sizeof kNew - 1), std::string("\xB3 Skipping: ") + kNew);
    EXPECT_EQ(fs.fileData(kNew), kExisting);
  }
  // Replacing or skipping, the folder must hold the one name, with no second file beside it.
  EXPECT_EQ(fs.filesIn("C:\\NEW"), std::vector<std::string>{"SMITH.R93"});
}

// The explicit length 2 keeps the cursor key's leading NUL and the H after it; without it the
// string would end at the NUL and be empty.
INSTANTIATE_TEST_SUITE_P(Keys, OverwriteQuestionTest,
                         testing::Values(KeyCase{"UpperY", "Y", true}, KeyCase{"LowerY", "y", true},
                                         KeyCase{"N", "N", false}, KeyCase{"Enter", "\r", false},
                                         KeyCase{"CursorKey", std::string("\0H", 2), false}),
                         [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(ConversionWorkTest, EndOfInputAtTheQuestionSkips) {
  fs.addFile(kOld, fixtureReturn("convert_basic.txt"));
  fs.addFile(kNew, kExisting);
  // No keys are scripted here, so the wait for a key ends without one, and that must count as a
  // refusal rather than as consent.
  EXPECT_EQ(convert(), 8);
  EXPECT_EQ(fs.fileData(kNew), kExisting);
}

// Each way a return fails, with its status and every line the run shows.
TEST_F(ConversionWorkTest, EachFailureShowsItsMessageAndPath) {
  struct Case {
    const char* name;
    // A plain function pointer, so the setup lambdas can capture nothing; they use only the
    // constants at namespace scope.
    void (*setUp)(MemoryFileSystem&);
    const char* newPath;
    int failAt;  // the operation failed with EIO, or 0
    int status;
    std::vector<std::string> lines;
  };
  // Status 7 goes with a fault of the old return, whose path is then shown, and 8 with one of the
  // new return. The converting line is expected only where the failure comes after the conversion
  // has begun, as with damage or a failed write.
  const Case cases[] = {
      {"read-only old return",
       [](MemoryFileSystem& files) { files.addFile(kOld, fixtureReturn("convert_basic.txt"), true); }, kNew, 0, 7,
       {"Cannot open 1992 tax return:", kOld, "Permission denied"}},
      {"no file but a device at the old name", [](MemoryFileSystem& files) { files.addSpecial(kOld); }, kNew, 0,
       7, {"Cannot open 1992 tax return:", kOld, "No such device or address"}},
      {"damaged old return",
       [](MemoryFileSystem& files) { files.addFile(kOld, returnFromText("header\nform code=1\nraw 0200\nend")); }, kNew, 0, 7,
       {kConvertingLine, "Cannot convert damaged 1992 tax return:", kOld}},
      {"read-only new return, after Y",
       [](MemoryFileSystem& files) {
         files.addFile(kOld, fixtureReturn("convert_basic.txt"));
         files.addFile(kNew, kExisting, true);
       },
       kNew, 0, 8,
       {kOverwriteLine, kOverwriteBody2, kOverwriteBody3, "Cannot open 1993 tax return:", kNew,
        "Permission denied"}},
      // Refused before the question, and not the host's refusal.
      {"no file but a device at the new name",
       [](MemoryFileSystem& files) {
         files.addFile(kOld, fixtureReturn("convert_basic.txt"));
         files.addSpecial(kNew);
       },
       kNew, 0, 8, {"Cannot open 1993 tax return:", kNew}},
      {"missing new folder", [](MemoryFileSystem& files) { files.addFile(kOld, fixtureReturn("convert_basic.txt")); },
       "C:\\NOWHERE\\SMITH.R93", 0, 8,
       {"Cannot open 1993 tax return:", "C:\\NOWHERE\\SMITH.R93", "No such file or directory"}},
      // Operations: the old return's read, the new return's creation, then
      // its commit, which writes it.
      {"failed write", [](MemoryFileSystem& files) { files.addFile(kOld, fixtureReturn("convert_basic.txt")); }, kNew, 3,
       8, {kConvertingLine, "Cannot write 1993 tax return:", kNew, "Input/output error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.addDirectory("C:\\OLD");
    files.addDirectory("C:\\NEW");
    c.setUp(files);
    // Holds what stood at the new path before the conversion. Empty means no file was there, and
    // then none may be there afterwards.
    std::vector<uint8_t> standing = files.hasFile(kNew) ? files.fileData(kNew) : std::vector<uint8_t>{};
    FaultyFileSystem faulty(files);
    faulty.failAt = c.failAt;
    // Set again for each case, because only a case that reaches the overwrite question uses the
    // key up; the others leave it.
    terminal.keys = "Y";
    terminal.lines.clear();
    terminal.beeps = 0;
    EXPECT_EQ(convert(faulty, c.newPath), c.status);
    EXPECT_EQ(terminal.lines, c.lines);
    EXPECT_EQ(files.openHandles(), 0);
    // A failed conversion must also clear away its hidden temporary file, not just leave the new
    // name alone.
    EXPECT_TRUE(files.hiddenFilesIn("C:\\NEW").empty());
    if (standing.empty()) {
      EXPECT_FALSE(files.hasFile(kNew));
    } else {
      EXPECT_EQ(files.fileData(kNew), standing);
    }
  }
}

// A failure that came from the host is followed by the host's reason, on
// the screen as in the log: a full disk while the new return is written, and
// a refusal to create it.
TEST_F(ConversionWorkTest, HostFailureShowsItsReasonAfterTheMessages) {
  struct Case {
    const char* name;
    std::string operation;  // as OperationLog names it
    int error;
    const char* message;
    const char* reason;
    bool converting;  // the failure comes after "Converting..."
  };
  const Case cases[] = {
      {"full disk", std::string("commit ") + kNew, ENOSPC, "Cannot write 1993 tax return:",
       "No space left on device", true},
      {"refusal", std::string("new return ") + kNew, EACCES, "Cannot open 1993 tax return:", "Permission denied",
       false},
  };
  // Each case first converts without a fault to learn the operation's number, then fails that
  // operation in two fresh runs, one logging lines and one drawing on a screen.
  for (const Case& c : cases) {
    int failAt = 0;
    {
      MemoryFileSystem files;
      files.addDirectory("C:\\NEW");
      files.addFile(kOld, fixtureReturn("convert_basic.txt"));
      OperationLog logged(files);
      ASSERT_EQ(convert(logged), 0);
      for (size_t i = 0; i < logged.operations.size() && failAt == 0; ++i) {
        // The log counts from 0 and failAt from 1, where 0 means no failure: an operation at index
        // 2 gives failAt 3. This relies on both wrappers counting the same operations.
        if (logged.operations[i] == c.operation) failAt = static_cast<int>(i) + 1;
      }
      ASSERT_NE(failAt, 0) << c.name;
    }
    for (bool screen : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (screen ? " on the screen" : " in the log"));
      MemoryFileSystem files;
      files.addDirectory("C:\\NEW");
      files.addFile(kOld, fixtureReturn("convert_basic.txt"));
      FaultyFileSystem faulty(files);
      faulty.failAt = failAt;
      faulty.failError = c.error;
      terminal = ScriptedTerminal{};
      terminal.screen = screen;
      // A new console starts its messages at row 0 again, which the row checks below depend on. It
      // also loses its terminal, so the pointer is set once more.
      console = Console{};
      console.terminal = &terminal;
      EXPECT_EQ(convert(faulty), 8);
      // Shows that the chosen operation was really reached; a status of 8 alone could have another
      // cause.
      EXPECT_TRUE(faulty.failed);
      EXPECT_FALSE(files.hasFile(kNew));
      EXPECT_TRUE(files.hiddenFilesIn("C:\\NEW").empty());
      std::vector<std::string> expected{c.message, kNew, c.reason};
      if (c.converting) expected.insert(expected.begin(), kConvertingLine);
      if (screen) {
        EXPECT_TRUE(terminal.lines.empty());
        for (size_t row = 0; row < expected.size(); ++row) {
          // Messages start in column 1, hence the leading blank. For the full disk, row 0 holds
          // the converting line and rows 1 to 3 the message, the path and the reason.
          std::string shown = row == 0 && c.converting ? std::string(" Converting... ") + kNew : " " + expected[row];
          EXPECT_EQ(screenText(static_cast<int>(row)), shown) << "row " << row;
        }
        // The row after the last expected one must be blank, so an extra message would be noticed.
        EXPECT_EQ(screenText(static_cast<int>(expected.size())), "");
      } else {
        EXPECT_EQ(terminal.lines, expected);
      }
    }
  }
}

}  // namespace
}  // namespace rollfwd
