#include "returns/convert_return.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scripted_terminal.h"
#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/fixtures.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

constexpr char kOld[] = "C:\\OLD\\SMITH.R92";
constexpr char kNew[] = "C:\\NEW\\SMITH.R93";

std::vector<uint8_t> fixture(const std::string& name) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(loadFixture(name, bytes, error)) << error;
  return bytes;
}

std::vector<uint8_t> build(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(buildReturnFromText(text, bytes, error)) << error;
  return bytes;
}

const std::vector<uint8_t> kExisting = {'O', 'L', 'D', ' ', 'R', '9', '3'};

class ConvertReturnTest : public testing::Test {
 protected:
  void SetUp() override {
    console.terminal = &terminal;
    fs.addDirectory("C:\\OLD");
    fs.addDirectory("C:\\NEW");
  }

  int convert(FileSystem& files) {
    ConversionContext context{files, console, index, buffer, directory, lists, sums, level, batch};
    int status = convertReturn(context, kOld, kNew);
    flushMessageLog(console);
    return status;
  }
  int convert() { return convert(fs); }

  // The new file as text, for readable failures.
  std::string newText() { return dumpReturnAsText(fs.fileData(kNew)); }
  std::string expectedText(const std::string& name) { return dumpReturnAsText(fixture(name)); }
  std::string screenRow(int row) {
    std::string s;
    for (const Cell& cell : console.screen.cells[row]) s.push_back(static_cast<char>(cell.character));
    return s;
  }

  MemoryFileSystem fs;
  ScriptedTerminal terminal;
  Console console;
  LineIndex index = buildLineIndex();
  RecordBuffer buffer;
  FormDirectory directory;
  StatementLists lists;
  RunningSums sums;
  ConversionLevel level = '2';
  bool batch = false;
};

TEST_F(ConvertReturnTest, WritesTheWholeNewReturn) {
  fs.addFile(kOld, fixture("convert_basic.txt"));
  EXPECT_EQ(convert(), 0);
  EXPECT_EQ(newText(), expectedText("convert_basic_new.txt"));
  EXPECT_EQ(fs.fileData(kNew), fixture("convert_basic_new.txt"));
  EXPECT_EQ(fs.filesIn("C:\\NEW"), std::vector<std::string>{"SMITH.R93"});
  EXPECT_EQ(fs.openHandles(), 0);
  EXPECT_EQ(terminal.lines, std::vector<std::string>{std::string("Converting... ") + kNew});
  EXPECT_EQ(terminal.beeps, 0);
}

TEST_F(ConvertReturnTest, LevelOneCarriesOnlyThePersonalInformation) {
  fs.addFile(kOld, fixture("convert_basic.txt"));
  level = '1';
  EXPECT_EQ(convert(), 0);
  EXPECT_EQ(newText(), expectedText("convert_basic_new_level1.txt"));
}

TEST_F(ConvertReturnTest, ShowsThePathBesideTheMessageOrInTheBatchBox) {
  fs.addFile(kOld, fixture("convert_basic.txt"));
  console.messageRow = 5;
  console.screen.cells[5][14].character = '#';
  EXPECT_EQ(convert(), 0);
  EXPECT_EQ(screenRow(5).substr(0, 15 + sizeof kNew - 1), std::string(" Converting...#") + kNew);

  batch = true;
  fs.remove(kNew);
  terminal.lines.clear();
  EXPECT_EQ(convert(), 0);
  EXPECT_EQ(screenRow(11).substr(6, 14 + sizeof kNew - 1), std::string("\xB3 Converting: ") + kNew);
  EXPECT_EQ(terminal.lines, std::vector<std::string>{std::string("Converting: ") + kNew});
}

struct KeyCase {
  const char* name;
  std::string keys;
  bool replaces;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class OverwriteQuestionTest : public ConvertReturnTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(OverwriteQuestionTest, ReplacesOnlyOnYes) {
  const KeyCase& c = GetParam();
  fs.addFile(kOld, fixture("convert_basic.txt"));
  fs.addFile(kNew, kExisting);
  terminal.keys = c.keys + "Q";
  EXPECT_EQ(convert(), c.replaces ? 0 : 8);
  EXPECT_EQ(terminal.beeps, 1);
  EXPECT_EQ(terminal.keys, "Q");  // both codes of an extended key are taken
  EXPECT_EQ(terminal.lines[0], std::string("A 1993 tax return already exists named: ") + kNew);
  if (c.replaces) {
    EXPECT_EQ(fs.fileData(kNew), fixture("convert_basic_new.txt"));
  } else {
    // Without a screen each box logs its title row and its body rows.
    EXPECT_EQ(terminal.lines, (std::vector<std::string>{terminal.lines[0],
                                                        "Press Y to RE-CONVERT and write over the existing file.",
                                                        "Press any other key to skip this tax return.",
                                                        std::string("Skipping: ") + kNew}));
    EXPECT_EQ(screenRow(11).substr(6, 12 + sizeof kNew - 1), std::string("\xB3 Skipping: ") + kNew);
    EXPECT_EQ(fs.fileData(kNew), kExisting);
  }
  EXPECT_EQ(fs.filesIn("C:\\NEW"), std::vector<std::string>{"SMITH.R93"});
}

INSTANTIATE_TEST_SUITE_P(Keys, OverwriteQuestionTest,
                         testing::Values(KeyCase{"UpperY", "Y", true}, KeyCase{"LowerY", "y", true},
                                         KeyCase{"N", "N", false}, KeyCase{"Enter", "\r", false},
                                         KeyCase{"CursorKey", std::string("\0H", 2), false}),
                         [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(ConvertReturnTest, EndOfInputAtTheQuestionSkips) {
  fs.addFile(kOld, fixture("convert_basic.txt"));
  fs.addFile(kNew, kExisting);
  EXPECT_EQ(convert(), 8);
  EXPECT_EQ(fs.fileData(kNew), kExisting);
}

TEST_F(ConvertReturnTest, ReadOnlyOldFileCreatesNothing) {
  fs.addFile(kOld, fixture("convert_basic.txt"), true);
  EXPECT_EQ(convert(), 7);
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"Cannot open 1992 tax return:", kOld}));
  EXPECT_TRUE(fs.filesIn("C:\\NEW").empty());

  // Confirmed or not, an existing new file stays as it was.
  fs.addFile(kNew, kExisting);
  terminal.keys = "Y";
  EXPECT_EQ(convert(), 7);
  EXPECT_EQ(fs.fileData(kNew), kExisting);
  EXPECT_EQ(fs.openHandles(), 0);
}

TEST_F(ConvertReturnTest, ReadOnlyNewFileIsRefusedAfterYes) {
  fs.addFile(kOld, fixture("convert_basic.txt"));
  fs.addFile(kNew, kExisting, true);
  terminal.keys = "Y";
  EXPECT_EQ(convert(), 8);
  EXPECT_EQ(terminal.lines.back(), kNew);
  EXPECT_EQ(terminal.lines[terminal.lines.size() - 2], "Cannot open 1993 tax return:");
  EXPECT_EQ(fs.fileData(kNew), kExisting);
  EXPECT_EQ(fs.filesIn("C:\\NEW"), std::vector<std::string>{"SMITH.R93"});
  EXPECT_EQ(fs.openHandles(), 0);
}

TEST_F(ConvertReturnTest, MissingNewDirectoryCannotBeOpened) {
  fs.addFile(kOld, fixture("convert_basic.txt"));
  ConversionContext context{fs, console, index, buffer, directory, lists, sums, level, batch};
  EXPECT_EQ(convertReturn(context, kOld, "C:\\NOWHERE\\SMITH.R93"), 8);
  flushMessageLog(console);
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"Cannot open 1993 tax return:", "C:\\NOWHERE\\SMITH.R93"}));
}

TEST_F(ConvertReturnTest, NoSurvivingFormLeavesNoNewFile) {
  fs.addFile(kOld, fixture("convert_all_pruned.txt"));
  EXPECT_EQ(convert(), 0);
  EXPECT_TRUE(fs.filesIn("C:\\NEW").empty());

  // A confirmed existing new file goes as well.
  fs.addFile(kNew, kExisting);
  terminal.keys = "Y";
  EXPECT_EQ(convert(), 0);
  EXPECT_TRUE(fs.filesIn("C:\\NEW").empty());

  // So does a return without any form record.
  fs.addFile(kOld, build("header\nend\ntrailer old"));
  EXPECT_EQ(convert(), 0);
  EXPECT_TRUE(fs.filesIn("C:\\NEW").empty());
}

TEST_F(ConvertReturnTest, ReturnEndingWithoutEndRecordConverts) {
  // A clean end at a record boundary, with one stray byte where a length
  // field would start.
  fs.addFile(kOld, build("header\nform code=1 nextCopy=0\ndata line=0 text=\"JO\"\nraw 05"));
  EXPECT_EQ(convert(), 0);
  EXPECT_EQ(newText(), dumpReturnAsText(build(
                           "header stamp=\"ROLLFWD1\"\nform code=1 nextCopy=0\ndata line=0 text=\"JO\"\nend\ntrailer new")));
}

struct DamageCase {
  const char* name;
  std::string text;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

std::string manyForms(int n) {
  std::string s = "header\n";
  for (int i = 0; i < n; ++i) s += "form code=1 copy=" + std::to_string(i + 1) + "\n";
  return s + "end\n";
}

class DamagedReturnTest : public ConvertReturnTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedReturnTest, IsRefusedAsAWhole) {
  fs.addFile(kOld, build(GetParam().text));
  EXPECT_EQ(convert(), 7);
  EXPECT_EQ(terminal.lines,
            (std::vector<std::string>{std::string("Converting... ") + kNew, "Cannot convert damaged 1992 tax return:", kOld}));
  EXPECT_TRUE(fs.filesIn("C:\\NEW").empty());

  fs.addFile(kNew, kExisting);
  terminal.keys = "Y";
  EXPECT_EQ(convert(), 7);
  EXPECT_EQ(fs.fileData(kNew), kExisting);
  EXPECT_EQ(fs.filesIn("C:\\NEW"), std::vector<std::string>{"SMITH.R93"});
  EXPECT_EQ(fs.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedReturnTest,
    testing::Values(DamageCase{"ShorterThanAHeader", "raw 2900480102"},
                    DamageCase{"NotAHeader", "record type=F hex=" + std::string(76, '0') + "\nend"},
                    DamageCase{"LengthFieldBelow3", "header\nform code=1\nraw 0200\nend"},
                    DamageCase{"BodyOverTheBuffer", "header\nform code=1\ndata line=0 hex=" + std::string(400, 'a') + "\nend"},
                    DamageCase{"BodyCutShort", "header\nform code=1\nraw 0900440000"},
                    DamageCase{"ShortFormRecord", "header\nrecord type=F hex=0101\nend"},
                    DamageCase{"ShortDataRecord", "header\nform code=1\nrecord type=D hex=0000\nend"},
                    DamageCase{"MoreThan100Forms", manyForms(101)}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST_F(ConvertReturnTest, HundredFormsStillConvert) {
  fs.addFile(kOld, build(manyForms(100)));
  EXPECT_EQ(convert(), 0);
}

// Every file operation of a conversion, failed in turn: no failure ends with
// status 0, and none leaves a partial or temporary file or touches the
// existing new file.
TEST_F(ConvertReturnTest, EveryFailedFileOperationIsReported) {
  std::vector<uint8_t> old = fixture("convert_basic.txt");
  for (bool existing : {false, true}) {
    int operations = 0;
    for (int failAt = 1;; ++failAt) {
      MemoryFileSystem files;
      files.addFile(kOld, old);
      if (existing) files.addFile(kNew, kExisting);
      else files.addDirectory("C:\\NEW");
      FaultyFileSystem faulty(files);
      faulty.failAt = failAt;
      terminal.keys = "Y";
      terminal.lines.clear();
      int status = convert(faulty);
      if (!faulty.failed) {
        EXPECT_EQ(status, 0);
        operations = failAt - 1;
        break;
      }
      SCOPED_TRACE("existing " + std::to_string(existing) + ", failing operation " + std::to_string(failAt));
      EXPECT_EQ(files.openHandles(), 0);
      EXPECT_TRUE(files.hiddenFilesIn("C:\\NEW").empty());
      EXPECT_NE(status, 0);
      if (existing) EXPECT_EQ(files.fileData(kNew), kExisting);
      else EXPECT_FALSE(files.hasFile(kNew));
    }
    EXPECT_GT(operations, 10);
  }
}

// A replaced return waits for its data to reach the disk before it takes
// the name; a fresh one does not.
TEST_F(ConvertReturnTest, OnlyAReplacementIsSyncedBeforeItsRename) {
  fs.addFile(kOld, fixture("convert_basic.txt"));
  EXPECT_EQ(convert(), 0);
  EXPECT_TRUE(fs.syncs.empty());
  terminal.keys = "Y";
  EXPECT_EQ(convert(), 0);
  EXPECT_EQ(fs.syncs, std::vector<std::string>{std::string("data ") + kNew});
}

// Only ordinary files are returns: a FIFO or a device at the old name is
// refused as unopenable, one at the new name before the question.
TEST_F(ConvertReturnTest, NonFilesAreRefusedWithoutOpeningThem) {
  fs.addSpecial(kOld);
  EXPECT_EQ(convert(), 7);
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"Cannot open 1992 tax return:", kOld}));
  EXPECT_TRUE(fs.filesIn("C:\\NEW").empty());
}

TEST_F(ConvertReturnTest, WriteFailureShowsTheNewPath) {
  fs.addFile(kOld, fixture("convert_basic.txt"));
  FaultyFileSystem faulty(fs);
  // Operations: open old, create temporary, then the first read and the
  // first write (the header).
  faulty.failAt = 4;
  EXPECT_EQ(convert(faulty), 8);
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{std::string("Converting... ") + kNew, "Cannot write 1993 tax return:", kNew}));
}

}  // namespace
}  // namespace rollfwd
