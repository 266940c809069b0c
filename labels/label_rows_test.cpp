#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "labels/labels.h"
#include "testing/faulty_file_system.h"
#include "testing/labels_fixtures.h"

namespace rollfwd {
namespace {

template <size_t N>
void set(char (&field)[N], const char* text) {
  std::strncpy(field, text, N - 1);
  field[N - 1] = '\0';
}

LabelColumn person(const char* first, const char* last, const char* spouseFirst = "", const char* spouseLast = "",
                   const char* street = "", const char* city = "", const char* state = "", const char* zip = "") {
  LabelColumn c;
  set(c.firstName, first);
  set(c.lastName, last);
  set(c.spouseFirstName, spouseFirst);
  set(c.spouseLastName, spouseLast);
  set(c.street, street);
  set(c.city, city);
  set(c.state, state);
  set(c.zip, zip);
  return c;
}

TEST(ComposeNameLineTest, Cases) {
  struct Case {
    const char *first, *last, *spouseFirst, *spouseLast;
    int width;
    const char* expected;
  };
  const Case cases[] = {
      {"JOHN", "SMITH", "", "", 35, "JOHN SMITH"},
      {"JOHN", "SMITH", "MARY", "", 35, "JOHN & MARY SMITH"},
      {"JOHN", "SMITH", "MARY", "JONES", 35, "JOHN SMITH & MARY JONES"},
      // One surname whatever the letter case, in the letters of the filer's.
      {"JOHN", "SMITH", "MARY", "Smith", 35, "JOHN & MARY SMITH"},
      {"JOHN", "o'brien", "MARY", "O'BRIEN", 35, "JOHN & MARY o'brien"},
      // Only A-Z and a-z match across case; other bytes must be equal.
      {"JOHN", "\x8eLBERT", "MARY", "\x84LBERT", 35, "JOHN \x8eLBERT & MARY \x84LBERT"},
      // The key ends at the first comma, else at the first blank.
      {"JOHN", "SMITH, JR.", "MARY", "SMITH", 35, "JOHN & MARY SMITH, JR."},
      {"JOHN", "VAN DYKE", "MARY", "VAN HORN", 35, "JOHN & MARY VAN DYKE"},
      {"JOHN", "SMITH", "MARY", "SMITHE", 35, "JOHN SMITH & MARY SMITHE"},
      {"JOHN", "SMITHE", "MARY", "SMITH", 35, "JOHN SMITHE & MARY SMITH"},
      // An empty spouse key is the same surname.
      {"JOHN", "SMITH", "MARY", ",JONES", 35, "JOHN & MARY SMITH"},
      {"JOHN", "SMITH", "MARY", " JONES", 35, "JOHN & MARY SMITH"},
      {"JOHN", "SMITH", "MARY", " JO,NES", 35, "JOHN SMITH & MARY  JO,NES"},
      // A blank spouse first name is no spouse.
      {"JOHN", "SMITH", "   ", "JONES", 35, "JOHN SMITH"},
      // Only trailing blanks go.
      {"", "SMITH", "", "", 35, " SMITH"},
      {"JOHN", "", "", "", 35, "JOHN"},
      {"", "", "", "", 35, ""},
      // Too long for W - 1: the filer's name, then cut to W - 1.
      {"JOHN", "SMITH", "MARY", "JONES", 20, "JOHN SMITH"},
      {"JOHN", "SMITH", "MARY", "", 18, "JOHN & MARY SMITH"},
      {"JOHN", "SMITH", "MARY", "", 17, "JOHN SMITH"},
      {"JOHN", "SMITH", "", "", 10, "JOHN SMIT"},
      {"", "SMITH", "", "", 6, " SMIT"},
      {"JOHN", "SMITH", "", "", 1, ""},
      {"JOHN", "SMITH", "", "", 0, ""},
      {"JOHN", "SMITH", "", "", -9, ""},
      // The longest line the fields allow.
      {"AAAAAAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBBBBBB", "CCCCCCCCCCCCCCCCCCCC", "DDDDDDDDDDDDDDDDDDDD", 99,
       "AAAAAAAAAAAAAAAAAAAA BBBBBBBBBBBBBBBBBBBB & CCCCCCCCCCCCCCCCCCCC DDDDDDDDDDDDDDDDDDDD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "|" + c.last + "|" + c.spouseFirst + "|" + c.spouseLast + "|" +
                 std::to_string(c.width));
    LabelColumn column = person(c.first, c.last, c.spouseFirst, c.spouseLast);
    composeNameLine(column, c.width);
    EXPECT_EQ(std::string(column.nameLine), c.expected);
  }
}

// Prints one label per column given, through the same calls as the run
// driver, to a labels file, and returns its bytes.
class LabelRowsTest : public ::testing::Test, public LabelsBench {
 protected:
  static constexpr char kLabels[] = "C:\\LABELS.TXT";

  std::string print(const std::vector<LabelColumn>& returns) {
    setLeftMargin(output, layout.leftMargin);
    for (const LabelColumn& c : returns) {
      row.columns[row.gatheredCount] = c;
      ++row.gatheredCount;
      EXPECT_EQ(emitLabelRow(fs, layout, row, output, path).result, LabelResult::kOk);
    }
    EXPECT_EQ(finishLabelRun(fs, layout, row, output, path).result, LabelResult::kOk);
    EXPECT_EQ(fs.openHandles(), 0);
    std::vector<uint8_t> bytes = fs.fileData(kLabels);
    return std::string(bytes.begin(), bytes.end());
  }
  // The same into a new labels file, for a table of layouts.
  std::string printAnew(const std::vector<LabelColumn>& returns) {
    fs.remove(kLabels);
    output = LabelOutput{};
    return print(returns);
  }

  char path[40] = "C:\\LABELS.TXT";
};

const LabelColumn kSmiths = person("JOHN", "SMITH", "MARY", "", "12 MAIN ST", "DALLAS", "TX", "75001");
const LabelColumn kJones = person("ANNE", "JONES", "", "", "9 OAK AVE", "AUSTIN", "TX", "78701");

std::string blanks(size_t n) { return std::string(n, ' '); }

TEST_F(LabelRowsTest, DefaultLayoutPrintsSixLinesOf36Characters) {
  EXPECT_EQ(print({kSmiths}),
            "JOHN & MARY SMITH" + blanks(19) + "\r\n" +
            "12 MAIN ST" + blanks(26) + "\r\n" +
            "DALLAS TX 75001" + blanks(21) + "\r\n" +
            "\r\n\r\n\r\n");
}

TEST_F(LabelRowsTest, ColumnsSideBySideWithWidthGapAndBlankLabelsForAPartRow) {
  layout.labelsAcross = 2;
  layout.linesPerLabel = 3;
  layout.labelWidth = 12;
  layout.gap = 1;
  // The first return of a row prints nothing and opens nothing.
  row.columns[0] = kSmiths;
  row.gatheredCount = 1;
  EXPECT_EQ(emitLabelRow(fs, layout, row, output, path).result, LabelResult::kOk);
  EXPECT_FALSE(fs.hasFile(kLabels));
  EXPECT_EQ(row.gatheredCount, 1);
  row = LabelRow{};

  const std::string blankLabel = blanks(12 + 2);
  EXPECT_EQ(print({kSmiths, kJones, kJones}),
            // Name lines hold W - 1 characters: JOHN & MARY SMITH is too long.
            "JOHN SMITH    ANNE JONES    \r\n"
            "12 MAIN ST    9 OAK AVE     \r\n"
            "DALLAS TX 75  AUSTIN TX 78  \r\n"
            "ANNE JONES    " + blankLabel + "\r\n" +
            "9 OAK AVE     " + blankLabel + "\r\n" +
            "AUSTIN TX 78  " + blankLabel + "\r\n");
}

TEST_F(LabelRowsTest, PagesOfTenRowsWithTopLines) {
  layout.labelWidth = 4;
  layout.rowsPerPage = 10;
  layout.topLines = 2;
  std::string label = "JOH  \r\n12 M \r\nDALL \r\n";
  std::string page = "\r\n\r\n";
  for (int i = 0; i < 9; ++i) page += label + "\r\n\r\n\r\n";
  page += label + "\f";
  // The eleventh row starts a page; the driver's form feed ends it.
  EXPECT_EQ(print(std::vector<LabelColumn>(11, kSmiths)), page + "\r\n\r\n" + label + "\r\n\r\n\r\n" + "\f");
}

TEST_F(LabelRowsTest, RowsPerPageOneZeroAndContinuous) {
  layout.labelWidth = 4;
  layout.linesPerLabel = 4;
  layout.topLines = 1;
  std::string label = "JOH  \r\n12 M \r\nDALL \r\n";
  struct Case {
    int rowsPerPage;
    std::string expected;
  };
  const Case cases[] = {
      // Top lines and a form feed around every row; the page is ended.
      {1, "\r\n" + label + "\f" + "\r\n" + label + "\f"},
      // The count is at least 1 when compared: no form feed between rows,
      // but the last page is ended.
      {0, "\r\n" + label + "\r\n" + label + "\r\n" + "\f"},
      {99, "\r\n" + label + "\r\n" + label + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rowsPerPage);
    layout.rowsPerPage = c.rowsPerPage;
    EXPECT_EQ(printAnew({kSmiths, kSmiths}), c.expected);
  }
}

TEST_F(LabelRowsTest, LinesPerLabel) {
  layout.labelWidth = 4;
  struct Case {
    int linesPerLabel;
    std::string expected;
  };
  const Case cases[] = {
      {-9, "JOH  \r\nJOH  \r\n"},
      {0, "JOH  \r\nJOH  \r\n"},
      {1, "JOH  \r\nJOH  \r\n"},
      {2, "JOH  \r\n12 M \r\nJOH  \r\n12 M \r\n"},
      {3, "JOH  \r\n12 M \r\nDALL \r\nJOH  \r\n12 M \r\nDALL \r\n"},
      {5, "JOH  \r\n12 M \r\nDALL \r\n\r\n\r\nJOH  \r\n12 M \r\nDALL \r\n\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linesPerLabel);
    layout.linesPerLabel = c.linesPerLabel;
    EXPECT_EQ(printAnew({kSmiths, kSmiths}), c.expected);
  }
}

TEST_F(LabelRowsTest, MarginOpensTextLinesOnly) {
  layout.labelWidth = 15;
  layout.linesPerLabel = 4;
  layout.leftMargin = 4;
  layout.topLines = 1;
  layout.gap = -3;  // no gap blanks at all
  EXPECT_EQ(print({person("ANNE", "JONES", "", "", "1 ELM", "DALLAS", "", "75001")}),
            "\r\n"
            "    ANNE JONES     \r\n"
            "    1 ELM          \r\n"
            "    DALLAS  75001  \r\n"
            "\r\n");
}

TEST_F(LabelRowsTest, NarrowWidthsPrintOnlyGapBlanks) {
  layout.linesPerLabel = 2;
  layout.labelsAcross = 2;
  layout.gap = 2;
  layout.labelWidth = 0;
  EXPECT_EQ(print({kSmiths, kJones}), "      \r\n      \r\n");
  layout.labelWidth = 1;
  EXPECT_EQ(printAnew({kSmiths, kJones}), "        \r\n1   9   \r\n");
}

TEST_F(LabelRowsTest, OutputNameLosesTrailingBlanksAndEachRowIsOneWrite) {
  std::strcpy(path, "C:\\LABELS.TXT   ");
  FaultyFileSystem counting(fs);
  setLeftMargin(output, 0);
  for (int i = 0; i < 3; ++i) {
    row.columns[0] = kSmiths;
    row.gatheredCount = 1;
    int before = counting.operations;
    ASSERT_EQ(emitLabelRow(counting, layout, row, output, path).result, LabelResult::kOk);
    // The first row also opens the output.
    EXPECT_EQ(counting.operations - before, i == 0 ? 2 : 1);
  }
  EXPECT_STREQ(path, "C:\\LABELS.TXT");
  EXPECT_EQ(finishLabelRun(counting, layout, row, output, path).result, LabelResult::kOk);
  EXPECT_EQ(fs.fileData(kLabels).size(), 3u * (3 * 38 + 3 * 2));
}

TEST_F(LabelRowsTest, NoRowsNoOutput) {
  EXPECT_EQ(finishLabelRun(fs, layout, row, output, path).result, LabelResult::kOk);
  EXPECT_FALSE(fs.hasFile(kLabels));
}

TEST_F(LabelRowsTest, PrinterNamesReachThePrinter) {
  std::strcpy(path, "lpt1");
  layout.linesPerLabel = 1;
  layout.labelWidth = 11;
  print({kSmiths});
  EXPECT_EQ(std::string(fs.labelsOutput.begin(), fs.labelsOutput.end()), "JOHN SMITH  \r\n");
}

// The outcomes the run turns into "Cannot open LABELS file" or "Cannot
// write LABELS file", followed by the device's reason when it gives one and
// otherwise the host's.
TEST_F(LabelRowsTest, FailuresOfTheOutputAreReportedForAnAbnormalEnd) {
  // Cannot open: nothing printed, the row stays for nobody; the device has
  // no words of its own, the host's failure says why.
  std::strcpy(path, "C:\\NODIR\\LABELS.TXT");
  row.columns[0] = kSmiths;
  row.gatheredCount = 1;
  LabelOutcome outcome = emitLabelRow(fs, layout, row, output, path);
  EXPECT_EQ(outcome.result, LabelResult::kCannotOpen);
  EXPECT_EQ(outcome.status.code, StatusCode::kNotFound);
  EXPECT_STREQ(hostReason(outcome.status), "No such file or directory");
  EXPECT_EQ(output.file, nullptr);

  // A printer the spooler will not take, at the open: its own words.
  std::strcpy(path, "PRN");
  fs.labelsFailureReason = "lp: No such file or directory";
  outcome = emitLabelRow(fs, layout, row, output, path);
  EXPECT_EQ(outcome.result, LabelResult::kCannotOpen);
  EXPECT_FALSE(outcome.status.ok());
  EXPECT_STREQ(hostReason(outcome.status), "lp: No such file or directory");
  EXPECT_EQ(output.file, nullptr);
  fs.labelsFailureReason.clear();

  // A write that fails: reported with the host's error, the output closed.
  std::strcpy(path, "C:\\LABELS.TXT");
  FaultyFileSystem faulty(fs);
  faulty.failAt = 2;  // open, then the row's write
  faulty.failError = ENOSPC;
  outcome = emitLabelRow(faulty, layout, row, output, path);
  EXPECT_EQ(outcome.result, LabelResult::kCannotWrite);
  EXPECT_EQ(outcome.status.code, StatusCode::kNoSpace);
  EXPECT_EQ(outcome.status.errorNumber, ENOSPC);
  EXPECT_TRUE(faulty.failed);
  EXPECT_STREQ(hostReason(outcome.status), "No space left on device");
  EXPECT_EQ(output.file, nullptr);
  EXPECT_EQ(fs.openHandles(), 0);
}

TEST_F(LabelRowsTest, ASpoolerThatFailsTheJobIsReported) {
  std::strcpy(path, "LPT1");
  layout.rowsPerPage = 10;
  row.columns[0] = kSmiths;
  row.gatheredCount = 1;
  ASSERT_EQ(emitLabelRow(fs, layout, row, output, path).result, LabelResult::kOk);
  // lp ends with a failure once it has all the job.
  fs.labelsCloseFails = true;
  fs.labelsFailureReason = "lp: Error - No default destination.";
  LabelOutcome outcome = finishLabelRun(fs, layout, row, output, path);
  EXPECT_EQ(outcome.result, LabelResult::kCannotWrite);
  EXPECT_FALSE(outcome.status.ok());
  EXPECT_STREQ(hostReason(outcome.status), "lp: Error - No default destination.");
  EXPECT_EQ(fs.labelsOutput.back(), '\f');
  EXPECT_EQ(output.file, nullptr);
  EXPECT_EQ(fs.openHandles(), 0);
}

}  // namespace
}  // namespace rollfwd
