#include "returns/convert_return.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/faulty_file_system.h"
#include "testing/fixtures.h"
#include "testing/memory_file_system.h"
#include "testing/operation_log.h"
#include "tools/return_text.h"

namespace rollfwd {

static void PrintTo(ConversionResult result, std::ostream* os) {
  static const char* const kNames[] = {"kConverted",   "kNothingCarried", "kSkipped",      "kNewNotOpened",
                                       "kOldNotOpened", "kOldDamaged",     "kNewNotWritten"};
  *os << kNames[static_cast<int>(result)];
}

namespace {

constexpr char kOld[] = "C:\\OLD\\SMITH.R92";
constexpr char kNew[] = "C:\\NEW\\SMITH.R93";

const std::vector<uint8_t> kExisting = {'O', 'L', 'D', ' ', 'R', '9', '3'};

// Records what the conversion tells the run, and answers the question as
// scripted.
class RecordingReporter : public ConversionReporter {
 public:
  bool replace = true;
  std::vector<std::string> events;

  // What another process does meanwhile, while the run converts or while
  // the question waits.
  std::function<void()> onConverting, onAsked;

  bool mayReplace(const char* newPath) override {
    events.push_back(std::string("mayReplace ") + newPath);
    if (onAsked) onAsked();
    return replace;
  }
  void converting(const char* newPath) override {
    events.push_back(std::string("converting ") + newPath);
    if (onConverting) onConverting();
  }
};

class ConvertReturnTest : public testing::Test {
 protected:
  void SetUp() override {
    fs.addDirectory("C:\\OLD");
    fs.addDirectory("C:\\NEW");
  }

  ReturnOutcome convert(FileSystem& files, const char* newPath = kNew) {
    reporter.events.clear();
    converter.level = level;
    return convertReturn(files, reporter, converter, kOld, newPath);
  }
  ReturnOutcome convert() { return convert(fs); }

  // The new file as text, for readable failures.
  std::string newText() { return dumpReturnAsText(fs.fileData(kNew)); }
  std::string expectedText(const std::string& name) { return dumpReturnAsText(fixtureReturn(name)); }

  MemoryFileSystem fs;
  RecordingReporter reporter;
  ConversionLevel level = '2';
  // Kept from one conversion to the next, as a run keeps it.
  ReturnConverter converter = [] {
    ReturnConverter made;
    made.lineIndex = buildLineIndex();
    return made;
  }();
};

const std::string kConverting = std::string("converting ") + kNew;
const std::string kAsked = std::string("mayReplace ") + kNew;

TEST_F(ConvertReturnTest, WritesTheWholeNewReturn) {
  fs.addFile(kOld, fixtureReturn("convert_basic.txt"));
  ReturnOutcome outcome = convert();
  EXPECT_EQ(outcome.result, ConversionResult::kConverted);
  EXPECT_TRUE(outcome.status.ok());
  EXPECT_EQ(newText(), expectedText("convert_basic_new.txt"));
  EXPECT_EQ(fs.fileData(kNew), fixtureReturn("convert_basic_new.txt"));
  EXPECT_EQ(fs.filesIn("C:\\NEW"), std::vector<std::string>{"SMITH.R93"});
  EXPECT_EQ(fs.openHandles(), 0);
  // No question without a new file standing there.
  EXPECT_EQ(reporter.events, std::vector<std::string>{kConverting});
}

TEST_F(ConvertReturnTest, LevelOneCarriesOnlyThePersonalInformation) {
  fs.addFile(kOld, fixtureReturn("convert_basic.txt"));
  level = '1';
  EXPECT_EQ(convert().result, ConversionResult::kConverted);
  EXPECT_EQ(newText(), expectedText("convert_basic_new_level1.txt"));
}

// The sequence of events and the outcome of a return that converts, one
// skipped at the question and one damaged; a skipped return is not even
// opened.
TEST_F(ConvertReturnTest, ReportsEachReturnsEventsAndOutcome) {
  struct Case {
    const char* name;
    std::vector<uint8_t> old;
    bool existing;
    bool replace;
    std::vector<std::string> events;
    ConversionResult result;
    StatusCode code;
  };
  const Case cases[] = {
      {"converts", fixtureReturn("convert_basic.txt"), false, true, {kConverting}, ConversionResult::kConverted,
       StatusCode::kOk},
      {"skipped at the question", fixtureReturn("convert_basic.txt"), true, false, {kAsked}, ConversionResult::kSkipped,
       StatusCode::kOk},
      {"damaged", returnFromText("header\nform code=1\nraw 0200\nend"), false, true, {kConverting},
       ConversionResult::kOldDamaged, StatusCode::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.addDirectory("C:\\NEW");
    files.addFile(kOld, c.old);
    if (c.existing) files.addFile(kNew, kExisting);
    OperationLog logged(files);
    reporter.replace = c.replace;
    ReturnOutcome outcome = convert(logged);
    EXPECT_EQ(reporter.events, c.events);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.status.code, c.code);
    EXPECT_EQ(outcome.status.errorNumber, 0);
    EXPECT_EQ(files.openHandles(), 0);
    if (c.result == ConversionResult::kSkipped) {
      EXPECT_TRUE(logged.operations.empty()) << logged.operations.front();
      EXPECT_EQ(files.fileData(kNew), kExisting);
    }
    if (c.result == ConversionResult::kOldDamaged) {
      EXPECT_FALSE(files.hasFile(kNew));
    }
    EXPECT_TRUE(files.hiddenFilesIn("C:\\NEW").empty());
  }
}

TEST_F(ConvertReturnTest, ReplacesAnExistingReturnOnlyWhenAllowed) {
  fs.addFile(kOld, fixtureReturn("convert_basic.txt"));
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "kept");
    fs.addFile(kNew, kExisting);
    reporter.replace = replace;
    ReturnOutcome outcome = convert();
    EXPECT_EQ(outcome.result, replace ? ConversionResult::kConverted : ConversionResult::kSkipped);
    const std::vector<std::string> events =
        replace ? std::vector<std::string>{kAsked, kConverting} : std::vector<std::string>{kAsked};
    EXPECT_EQ(reporter.events, events);
    EXPECT_EQ(fs.fileData(kNew), replace ? fixtureReturn("convert_basic_new.txt") : kExisting);
    EXPECT_EQ(fs.filesIn("C:\\NEW"), std::vector<std::string>{"SMITH.R93"});
    EXPECT_EQ(fs.openHandles(), 0);
  }
}

// What others do to the new name while the run works never replaces a
// return unasked: a return written there meanwhile is asked about at the
// last step, and one that went away while the question waited leaves a
// fresh return.
TEST_F(ConvertReturnTest, ANameTakenOrFreedMeanwhileIsAskedAboutAtTheLastStep) {
  fs.addFile(kOld, fixtureReturn("convert_basic.txt"));
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "kept");
    fs.remove(kNew);
    reporter.replace = replace;
    reporter.onConverting = [&] { fs.addFile(kNew, kExisting); };
    ReturnOutcome outcome = convert();
    EXPECT_EQ(outcome.result, replace ? ConversionResult::kConverted : ConversionResult::kSkipped);
    EXPECT_EQ(reporter.events, (std::vector<std::string>{kConverting, kAsked}));
    EXPECT_EQ(fs.fileData(kNew), replace ? fixtureReturn("convert_basic_new.txt") : kExisting);
    EXPECT_EQ(fs.filesIn("C:\\NEW"), std::vector<std::string>{"SMITH.R93"});
    EXPECT_EQ(fs.openHandles(), 0);
  }
  reporter.onConverting = nullptr;
  reporter.onAsked = [&] { fs.remove(kNew); };
  fs.addFile(kNew, kExisting);
  EXPECT_EQ(convert().result, ConversionResult::kConverted);
  EXPECT_EQ(fs.fileData(kNew), fixtureReturn("convert_basic_new.txt"));
  EXPECT_EQ(fs.openHandles(), 0);
}

TEST_F(ConvertReturnTest, ReadOnlyOldFileCreatesNothing) {
  fs.addFile(kOld, fixtureReturn("convert_basic.txt"), true);
  ReturnOutcome outcome = convert();
  EXPECT_EQ(outcome.result, ConversionResult::kOldNotOpened);
  EXPECT_EQ(outcome.status.code, StatusCode::kReadOnly);
  EXPECT_EQ(outcome.status.errorNumber, EACCES);
  EXPECT_TRUE(reporter.events.empty());
  EXPECT_TRUE(fs.filesIn("C:\\NEW").empty());

  // Confirmed or not, an existing new file stays as it was.
  fs.addFile(kNew, kExisting);
  reporter.replace = true;
  EXPECT_EQ(convert().result, ConversionResult::kOldNotOpened);
  EXPECT_EQ(reporter.events, std::vector<std::string>{kAsked});
  EXPECT_EQ(fs.fileData(kNew), kExisting);
  EXPECT_EQ(fs.openHandles(), 0);
}

TEST_F(ConvertReturnTest, ReadOnlyNewFileIsRefusedAfterYes) {
  fs.addFile(kOld, fixtureReturn("convert_basic.txt"));
  fs.addFile(kNew, kExisting, true);
  reporter.replace = true;
  ReturnOutcome outcome = convert();
  EXPECT_EQ(outcome.result, ConversionResult::kNewNotOpened);
  EXPECT_EQ(outcome.status.code, StatusCode::kReadOnly);
  EXPECT_EQ(reporter.events, std::vector<std::string>{kAsked});
  EXPECT_EQ(fs.fileData(kNew), kExisting);
  EXPECT_EQ(fs.filesIn("C:\\NEW"), std::vector<std::string>{"SMITH.R93"});
  EXPECT_EQ(fs.openHandles(), 0);
}

TEST_F(ConvertReturnTest, MissingNewDirectoryCannotBeOpened) {
  fs.addFile(kOld, fixtureReturn("convert_basic.txt"));
  ReturnOutcome outcome = convert(fs, "C:\\NOWHERE\\SMITH.R93");
  EXPECT_EQ(outcome.result, ConversionResult::kNewNotOpened);
  EXPECT_EQ(outcome.status.code, StatusCode::kNotFound);
  EXPECT_TRUE(reporter.events.empty());
  EXPECT_EQ(fs.openHandles(), 0);
}

TEST_F(ConvertReturnTest, NoSurvivingFormLeavesNoNewFile) {
  fs.addFile(kOld, fixtureReturn("convert_all_pruned.txt"));
  EXPECT_EQ(convert().result, ConversionResult::kNothingCarried);
  EXPECT_TRUE(fs.filesIn("C:\\NEW").empty());

  // A confirmed existing new file goes as well.
  fs.addFile(kNew, kExisting);
  reporter.replace = true;
  EXPECT_EQ(convert().result, ConversionResult::kNothingCarried);
  EXPECT_TRUE(fs.filesIn("C:\\NEW").empty());

  // So does a return without any form record.
  fs.addFile(kOld, returnFromText("header\nend\ntrailer old"));
  EXPECT_EQ(convert().result, ConversionResult::kNothingCarried);
  EXPECT_TRUE(fs.filesIn("C:\\NEW").empty());
  EXPECT_EQ(fs.openHandles(), 0);
}

// The room kept from one return to the next holds nothing of an earlier,
// larger return once a smaller one is converted in it.
TEST_F(ConvertReturnTest, ALaterReturnKeepsNothingOfAnEarlierOne) {
  fs.addFile(kOld, fixtureReturn("convert_basic.txt"));
  ASSERT_EQ(convert().result, ConversionResult::kConverted);
  fs.remove(kNew);
  fs.addFile(kOld, returnFromText("header\nform code=1 nextCopy=0\nend\ntrailer old"));
  ASSERT_EQ(convert().result, ConversionResult::kConverted);
  EXPECT_EQ(newText(),
            dumpReturnAsText(returnFromText("header stamp=\"ROLLFWD1\"\nform code=1 nextCopy=0\nend\ntrailer new")));
}

TEST_F(ConvertReturnTest, ReturnEndingWithoutEndRecordConverts) {
  // A clean end at a record boundary, with one stray byte where a length
  // field would start.
  fs.addFile(kOld, returnFromText("header\nform code=1 nextCopy=0\ndata line=0 text=\"JO\"\nraw 05"));
  EXPECT_EQ(convert().result, ConversionResult::kConverted);
  EXPECT_EQ(newText(), dumpReturnAsText(returnFromText(
                           "header stamp=\"ROLLFWD1\"\nform code=1 nextCopy=0\ndata line=0 text=\"JO\"\nend\ntrailer new")));
}

struct DamageCase {
  const char* name;
  std::string text;
  StatusCode code = StatusCode::kDamaged;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

std::string manyForms(int n) {
  std::string s = "header\n";
  for (int i = 0; i < n; ++i) s += "form code=1 copy=" + std::to_string(i + 1) + "\n";
  return s + "end\n";
}

class DamagedReturnTest : public ConvertReturnTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedReturnTest, IsRefusedAsAWhole) {
  fs.addFile(kOld, returnFromText(GetParam().text));
  ReturnOutcome outcome = convert();
  EXPECT_EQ(outcome.result, ConversionResult::kOldDamaged);
  EXPECT_EQ(outcome.status.code, GetParam().code);
  EXPECT_EQ(outcome.status.errorNumber, 0);
  EXPECT_EQ(reporter.events, std::vector<std::string>{kConverting});
  EXPECT_TRUE(fs.filesIn("C:\\NEW").empty());

  fs.addFile(kNew, kExisting);
  reporter.replace = true;
  EXPECT_EQ(convert().result, ConversionResult::kOldDamaged);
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
                    DamageCase{"MoreThan100Forms", manyForms(101), StatusCode::kTooManyForms}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST_F(ConvertReturnTest, HundredFormsStillConvert) {
  fs.addFile(kOld, returnFromText(manyForms(100)));
  EXPECT_EQ(convert().result, ConversionResult::kConverted);
}

// Every file operation of a conversion, failed in turn: each failure is a
// failed outcome that keeps the host's error, and none leaves a partial or
// temporary file or touches the existing new file. The operations: the old
// return read, the return it replaces read, the new return created and
// committed.
TEST_F(ConvertReturnTest, EveryFailedFileOperationIsReported) {
  std::vector<uint8_t> old = fixtureReturn("convert_basic.txt");
  for (bool existing : {false, true}) {
    int operations = 0;
    for (int failAt = 1;; ++failAt) {
      MemoryFileSystem files;
      files.addFile(kOld, old);
      if (existing) files.addFile(kNew, kExisting);
      else files.addDirectory("C:\\NEW");
      FaultyFileSystem faulty(files);
      faulty.failAt = failAt;
      reporter.replace = true;
      ReturnOutcome outcome = convert(faulty);
      if (!faulty.failed) {
        EXPECT_EQ(outcome.result, ConversionResult::kConverted);
        operations = failAt - 1;
        break;
      }
      SCOPED_TRACE("existing " + std::to_string(existing) + ", failing operation " + std::to_string(failAt));
      EXPECT_EQ(files.openHandles(), 0);
      EXPECT_TRUE(files.hiddenFilesIn("C:\\NEW").empty());
      EXPECT_NE(outcome.result, ConversionResult::kConverted);
      EXPECT_NE(outcome.result, ConversionResult::kNothingCarried);
      EXPECT_NE(outcome.result, ConversionResult::kSkipped);
      EXPECT_EQ(outcome.status.code, StatusCode::kIoError);
      EXPECT_EQ(outcome.status.errorNumber, EIO);
      if (existing) EXPECT_EQ(files.fileData(kNew), kExisting);
      else EXPECT_FALSE(files.hasFile(kNew));
    }
    EXPECT_EQ(operations, existing ? 4 : 3);
  }
}

// A replaced return waits for its data to reach the disk before it takes
// the name; a fresh one does not.
TEST_F(ConvertReturnTest, OnlyAReplacementIsSyncedBeforeItsRename) {
  fs.addFile(kOld, fixtureReturn("convert_basic.txt"));
  EXPECT_EQ(convert().result, ConversionResult::kConverted);
  EXPECT_TRUE(fs.syncs.empty());
  reporter.replace = true;
  EXPECT_EQ(convert().result, ConversionResult::kConverted);
  EXPECT_EQ(fs.syncs, std::vector<std::string>{std::string("data ") + kNew});
}

// Only ordinary files are returns: a FIFO or a device at the old name is
// refused as unopenable (one at the new name: robustness_test).
TEST_F(ConvertReturnTest, NonFilesAreRefusedWithoutOpeningThem) {
  fs.addSpecial(kOld);
  ReturnOutcome outcome = convert();
  EXPECT_EQ(outcome.result, ConversionResult::kOldNotOpened);
  EXPECT_EQ(outcome.status.code, StatusCode::kNotAFile);
  EXPECT_TRUE(reporter.events.empty());
  EXPECT_TRUE(fs.filesIn("C:\\NEW").empty());
}

// A failed write of the new return's bytes is the new return's failure,
// with the host's error.
TEST_F(ConvertReturnTest, WriteFailureIsTheNewReturnsFailure) {
  fs.addFile(kOld, fixtureReturn("convert_basic.txt"));
  FaultyFileSystem faulty(fs);
  // Operations: the old return read, the new one created, then committed
  // with its bytes.
  faulty.failAt = 3;
  faulty.failError = ENOSPC;
  ReturnOutcome outcome = convert(faulty);
  EXPECT_EQ(outcome.result, ConversionResult::kNewNotWritten);
  EXPECT_EQ(outcome.status.code, StatusCode::kNoSpace);
  EXPECT_EQ(outcome.status.errorNumber, ENOSPC);
  EXPECT_EQ(reporter.events, std::vector<std::string>{kConverting});
  EXPECT_FALSE(fs.hasFile(kNew));
}

}  // namespace
}  // namespace rollfwd
