#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "labels/labels.h"
#include "testing/faulty_file_system.h"
#include "testing/labels_fixtures.h"

namespace rollfwd {
namespace {

// first, last, spouse first, spouse last, street, city, state, zip
using Fields = std::vector<std::string>;

Fields fieldsOf(const LabelColumn& c) {
  return {c.firstName, c.lastName, c.spouseFirstName, c.spouseLastName, c.street, c.city, c.state, c.zip};
}

const Fields kEmpty(8, "");

constexpr char kPath[] = "C:\\TAX\\SMITH.R93";

class CollectLabelDataTest : public ::testing::Test, public LabelsBench {
 protected:
  // A return that opens is gathered, damaged or not: the status is ok.
  void collect(const char* path = kPath) {
    EXPECT_TRUE(collectLabelData(fs, reporter, bytes, row, path).ok()) << path;
  }
};

TEST_F(CollectLabelDataTest, TakesTheNameAndAddressLinesOfForm1) {
  addFixture(kPath, "labels_form1.txt");
  std::vector<uint8_t> before = fs.fileData(kPath);
  collect();
  EXPECT_EQ(row.gatheredCount, 1);
  EXPECT_EQ(fieldsOf(row.columns[0]), (Fields{"JOHN", "SMITH", "MARY", "", "12 MAIN ST", "DALLAS", "TX", "75001"}));
  EXPECT_EQ(fieldsOf(row.columns[1]), kEmpty);
  // The run hears which file is being read; the file is only read.
  EXPECT_EQ(reporter.gathered, std::vector<std::string>{kPath});
  EXPECT_EQ(fs.fileData(kPath), before);
  EXPECT_EQ(fs.openHandles(), 0);
}

TEST_F(CollectLabelDataTest, LaterFormsOverrideEarlierOnesFieldByField) {
  addFixture(kPath, "labels_form1_form76.txt");
  collect();
  EXPECT_EQ(fieldsOf(row.columns[0]), (Fields{"JOHN", "SMITH", "ANNE", "BROWN", "9 OAK AVE", "DALLAS", "TX", "75002"}));
}

TEST_F(CollectLabelDataTest, LineNumbersMeanDifferentFieldsPerForm) {
  struct Case {
    const char* records;
    Fields expected;
  };
  const Case cases[] = {
      // Line 9 is the spouse's first name on form 1, the spouse's surname on form 2.
      {"form code=1\ndata line=9 text=\"MARY\"\n", {"", "", "MARY", "", "", "", "", ""}},
      {"form code=2\ndata line=9 text=\"JONES\"\n", {"", "", "", "JONES", "", "", "", ""}},
      {"form code=2\ndata line=8 text=\"MARY\"\ndata line=16 text=\"1 ELM\"\ndata line=19 text=\"75001\"\n",
       {"", "", "MARY", "", "1 ELM", "", "", "75001"}},
      // Only the low byte of the line number counts: 265 is 9.
      {"form code=1\ndata line=265 text=\"MARY\"\n", {"", "", "MARY", "", "", "", "", ""}},
      // Lines of other forms, and of no form, are ignored.
      {"data line=0 text=\"JOHN\"\nform code=3\ndata line=1 text=\"SMITH\"\n", kEmpty},
      // Form 2 lines between the fields it takes.
      {"form code=2\ndata line=2 text=\"X\"\ndata line=7 text=\"X\"\ndata line=10 text=\"X\"\n"
       "data line=15 text=\"X\"\ndata line=20 text=\"X\"\n",
       kEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    LabelsBench bench;
    bench.addReturn(kPath, std::string("header\n") + c.records + "end\n");
    EXPECT_TRUE(collectLabelData(bench.fs, bench.reporter, bench.bytes, bench.row, kPath).ok());
    EXPECT_EQ(bench.row.gatheredCount, 1);
    EXPECT_EQ(fieldsOf(bench.row.columns[0]), c.expected);
  }
}

TEST_F(CollectLabelDataTest, ValuesAreTextUpToTheirFirstNulAndCutToTheField) {
  addReturn(kPath,
            "header\nform code=1\n"
            "data line=0 hex=4a4f484e\n"                      // JOHN without a NUL
            "data line=1 text=\"SMITH\"\n"
            "data line=1\n"                                   // no value bytes: empties the field
            "data line=9 text=\"MARY\"\n"
            "data line=9 hex=00\n"                            // a NUL alone: empties it too
            "data line=10 hex=4a4f00584b\n"                   // JO, NUL, more bytes
            "data line=18 text=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789AB\"\n"
            "data line=19 text=\"ABCDEFGHIJKLMNOPQRSTUVW  XY\"\n"  // cut to 25, then trimmed
            "data line=20 text=\"TEXAS\"\n"
            "data line=21 text=\"\\x8eRZTE\\t \"\n"          // bytes as they stand; only blanks trimmed
            "end\n");
  collect();
  EXPECT_EQ(fieldsOf(row.columns[0]), (Fields{"JOHN", "", "", "JO", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678",
                                              "ABCDEFGHIJKLMNOPQRSTUVW", "TE", "\x8eRZTE\t"}));
}

TEST_F(CollectLabelDataTest, FillsTheColumnOfTheNextReturn) {
  addReturn(kPath, "header\nform code=1\ndata line=0 text=\"JOHN\"\nend\n");
  addReturn("C:\\TAX\\JONES.R93", "header\nform code=1\ndata line=0 text=\"ANNE\"\nend\n");
  collect();
  collect("C:\\TAX\\JONES.R93");
  collect();
  EXPECT_EQ(row.gatheredCount, 3);
  EXPECT_STREQ(row.columns[0].firstName, "JOHN");
  EXPECT_STREQ(row.columns[1].firstName, "ANNE");
  EXPECT_STREQ(row.columns[2].firstName, "JOHN");
  EXPECT_EQ(reporter.gathered, (std::vector<std::string>{kPath, "C:\\TAX\\JONES.R93", kPath}));
}

// The run shows "Cannot open tax return:" and the path for the failure
// given back here.
TEST_F(CollectLabelDataTest, AReturnThatCannotBeOpenedIsReportedAndNotGathered) {
  addReturn("C:\\TAX\\LOCKED.R93", "header\nform code=1\ndata line=0 text=\"JOHN\"\nend\n", /*readOnly=*/true);
  row.gatheredCount = 1;
  struct Case {
    const char* path;
    StatusCode code;
  };
  for (const Case& c : {Case{"C:\\TAX\\MISSING.R93", StatusCode::kNotFound},
                        Case{"C:\\TAX\\LOCKED.R93", StatusCode::kReadOnly}}) {
    SCOPED_TRACE(c.path);
    Status status = collectLabelData(fs, reporter, bytes, row, c.path);
    EXPECT_EQ(status.code, c.code);
    EXPECT_NE(status.errorNumber, 0) << "the host's reason goes with it";
    EXPECT_EQ(row.gatheredCount, 1);
    EXPECT_EQ(fieldsOf(row.columns[1]), kEmpty);
    EXPECT_TRUE(reporter.gathered.empty()) << "no return is announced";
  }
  EXPECT_EQ(fs.openHandles(), 0);
}

TEST_F(CollectLabelDataTest, ADamagedRecordEndsTheReturnKeepingWhatWasFound) {
  // A length field of 1 cannot frame a record.
  addReturn(kPath, "header\nform code=1\ndata line=0 text=\"JOHN\"\nraw 0100\ndata line=1 text=\"SMITH\"\nend\n");
  // Form 1's line 1 (the last name), 32 bytes long, cut short after the
  // start of its text.
  addReturn("C:\\TAX\\CUT.R93", "header\nform code=1\ndata line=0 text=\"ANNE\"\nraw 2000 44 0100 0000 4a4f4e4553\n");
  addReturn("C:\\TAX\\NOEND.R93", "header\nform code=1\ndata line=0 text=\"JANE\"\n");
  collect();
  collect("C:\\TAX\\CUT.R93");
  collect("C:\\TAX\\NOEND.R93");
  EXPECT_EQ(row.gatheredCount, 3);
  EXPECT_EQ(fieldsOf(row.columns[0]), (Fields{"JOHN", "", "", "", "", "", "", ""}));
  // The record cut short gives nothing.
  EXPECT_EQ(fieldsOf(row.columns[1]), (Fields{"ANNE", "", "", "", "", "", "", ""}));
  EXPECT_EQ(fieldsOf(row.columns[2]), (Fields{"JANE", "", "", "", "", "", "", ""}));
  EXPECT_EQ(fs.openHandles(), 0);
}

// The host opened the file, and then its reading failed: no bytes come, as
// from a real host.
// A file whose reading fails after its first `kept` bytes, as a disk
// error part-way does: the host gives what came before the failure.
struct ReadFailsAfterOpening : MemoryFileSystem {
  size_t kept = 0;
  Status readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) override {
    Status status = MemoryFileSystem::readFile(path, mode, bytes, facts);
    if (!status.ok()) return status;
    if (bytes.size() > kept) bytes.shrink(bytes.size() - kept);
    return hostFailure(EIO);
  }
};

// A read that fails before the file opened is a return that cannot be
// opened; one that fails after it opened still takes its column, so that
// the labels of the returns after it stay in their places.
TEST_F(CollectLabelDataTest, AReadErrorAfterOpeningStillGathersTheReturn) {
  const std::vector<uint8_t> john = returnFromText("header\nform code=1\ndata line=0 text=\"JOHN\"\nend\n");
  {
    MemoryFileSystem files;
    files.addFile(kPath, john);
    FaultyFileSystem faulty(files);
    faulty.failAt = 1;
    RecordingLabelsReporter heard;
    LabelRow gathered;
    Status status = collectLabelData(faulty, heard, bytes, gathered, kPath);
    EXPECT_TRUE(faulty.failed);
    EXPECT_EQ(status.code, StatusCode::kIoError);
    EXPECT_EQ(status.errorNumber, EIO);
    EXPECT_EQ(gathered.gatheredCount, 0);
    EXPECT_TRUE(heard.gathered.empty());
  }
  // Failing before the name's record, or after it: the fields read before
  // the failure stay.
  for (bool nameRead : {false, true}) {
    SCOPED_TRACE(nameRead ? "after the name" : "before the name");
    ReadFailsAfterOpening files;
    files.addFile(kPath, john);
    files.kept = nameRead ? john.size() - kEndRecordSize : kHeaderRecordSize;
    RecordingLabelsReporter heard;
    LabelRow gathered;
    EXPECT_TRUE(collectLabelData(files, heard, bytes, gathered, kPath).ok());
    EXPECT_EQ(gathered.gatheredCount, 1);
    EXPECT_EQ(fieldsOf(gathered.columns[0]), nameRead ? (Fields{"JOHN", "", "", "", "", "", "", ""}) : kEmpty);
    EXPECT_EQ(heard.gathered, std::vector<std::string>{kPath});
    EXPECT_EQ(files.openHandles(), 0);
  }
}

}  // namespace
}  // namespace rollfwd
