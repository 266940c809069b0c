#include "returns/record_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "returns/carry_observer.h"
#include "returns/form_directory.h"
#include "returns/record_format.h"
#include "returns/statement_forms.h"
#include "testing/fixtures.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

// The text form of records written without a header: the dump reads a
// header first, so one is put in front and its line dropped again.
std::string dumpBody(const std::vector<uint8_t>& records) {
  std::vector<uint8_t> bytes = returnFromText("header");
  bytes.insert(bytes.end(), records.begin(), records.end());
  std::string text = dumpReturnAsText(bytes);
  return text.substr(text.find('\n') + 1);
}

std::string normalized(const std::string& body) { return dumpBody(returnFromText(body)); }

// Hears every decision and keeps none: a pass with an observer goes through
// every record, one without steps over the forms it does not keep.
class SilentObserver : public CarryObserver {
 public:
  void statementLine(int32_t, int, const StatementFiling&) override {}
  void removalMarked(int16_t) override {}
  void formRemoved(int16_t, FormRemoval) override {}
  void formKept(const FormEntry&, int16_t) override {}
  void dataRecord(uint8_t, const DataDecision&) override {}
  void recordPassedOver(uint8_t) override {}
  void linkLine(uint16_t, uint8_t) override {}
  void endRecord() override {}
  void statementForm(int, uint8_t, int16_t, int16_t) override {}
};

// Scans, prunes and converts an old return body (the records between the
// header and the end record), appends the statement forms as a return does
// at that level, and gives back the text form of what was written.
std::string convertBody(const std::string& body, ConversionLevel level, CarryObserver* observer = nullptr) {
  const std::vector<uint8_t> old = returnFromText("header\n" + body + "\nend\ntrailer old\n");
  LineIndex index = buildLineIndex();
  FormDirectory directory;
  StatementLists lists;
  RunningSums sums;
  ConversionContext context{index, directory, lists, sums, level, observer};
  FormRuns runs;
  RecordReader scanned(old.data(), old.size(), kHeaderRecordSize);
  EXPECT_TRUE(scanForms(scanned, index, directory, lists, runs, observer).ok());
  pruneForms(directory, level, observer);
  // Room that an earlier return filled: nothing of it may show in this one.
  ByteBuffer out;
  std::memset(out.extend(2 * old.size()), 0xEE, 2 * old.size());
  out.clear();
  EXPECT_TRUE(convertRecords(context, old.data(), old.size(), runs, out).ok());
  if (level == '2') {
    if (lists.list1.rowCount > 0) appendStatementForm(context, 1, out);
    if (lists.list2.rowCount > 0) appendStatementForm(context, 2, out);
  }
  return dumpBody(std::vector<uint8_t>(out.data(), out.data() + out.size()));
}

struct PassCase {
  const char* name;
  ConversionLevel level;
  std::string old;
  std::string expected;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class RecordPassTest : public testing::TestWithParam<PassCase> {};

TEST_P(RecordPassTest, WritesTheExpectedRecords) {
  const PassCase& c = GetParam();
  EXPECT_EQ(convertBody(c.old, c.level), normalized(c.expected));
  // Told of every record, the pass writes the same.
  SilentObserver observer;
  EXPECT_EQ(convertBody(c.old, c.level, &observer), normalized(c.expected));
}

const std::string kLevelsReturn = R"(
form code=1 copy=1 nextCopy=0
data line=0 top=1 text="JOHN"
data line=30 link=2 amount=45200
data line=85 link=1 amount=500
data line=89 link=1 amount=7
data line=94 amount=8
data line=103 link=0x81 text="NOTE"
data line=127 link=1 amount=9
data line=142 link=0x80 amount=3
form code=3 copy=1 parentCode=1 parentCopy=1 parentLine=85 secondParentLine=103 nextCopy=1
data line=12 amount=1
form code=10 copy=1 parentCode=1 parentCopy=1 parentLine=30 secondParentLine=30 nextCopy=2
data line=0 text="X"
form code=13 copy=1 parentCode=10 parentCopy=1 parentLine=0 secondParentLine=200 nextCopy=3
data line=1 amount=2
)";

// A text value of n characters and its NUL.
std::string text(size_t n) { return "text=\"" + std::string(n, 'T') + "\""; }
std::string blanks(size_t n) { return std::string(n, ' '); }

std::string rowsOfForm71() {
  std::string rows;
  for (int r = 1; r <= 16; ++r) {
    std::string row = r == 16 ? "B" + blanks(39) : blanks(40);
    rows += "data line=" + std::to_string((r - 1) * 5) + " text=\"" + row + "\"\n";
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordPassTest,
    testing::Values(
        // Both old records match the first entry with their numbers.
        PassCase{"RepeatedCopyNumbersAreRecognisedAsTheFirstEntry", '2', R"(
form code=1 copy=1 nextCopy=0
form code=10 copy=1 parentCode=1 parentCopy=1 parentLine=30 nextCopy=2 title="FIRST"
data line=0 text="A"
form code=10 copy=1 parentCode=1 parentCopy=1 parentLine=30 nextCopy=2 title="SECOND"
data line=0 text="B"
)",
                 R"(
form code=1 copy=1 nextCopy=0
form code=10 copy=1 parentCode=1 parentCopy=1 parentLine=30 nextCopy=2 title="FIRST"
data line=0 text="A"
form code=10 copy=1 parentCode=1 parentCopy=1 parentLine=30 nextCopy=2 title="FIRST"
data line=0 text="B"
)"},
        // A form that a yes-box marks for removal is read again as it stood
        // before the mark, and so is recognised as the look-alike that stays.
        PassCase{"AFormMarkedForRemovalIsRecognisedAsItsLookAlike", '2', R"(
form code=1 copy=1 nextCopy=0
form code=48 copy=1 nextCopy=2 title="FIRST"
data line=1 amount=5
form code=48 copy=1 nextCopy=2 title="MARKED"
data line=11 box="Y"
data line=1 amount=7
)",
                 R"(
form code=1 copy=1 nextCopy=0
form code=48 copy=1 nextCopy=1 title="FIRST"
data line=1 amount=5
form code=48 copy=1 nextCopy=1 title="FIRST"
data line=11 box="Y"
data line=1 amount=7
)"},
        PassCase{"Form15SumsRestartWithEachCopy", '2', R"(
form code=15 copy=1 nextCopy=1
data line=64 amount=100
data line=78 amount=7
data line=74 amount=50
data line=88 amount=3
form code=15 copy=2 nextCopy=1
data line=74 amount=5
data line=88 amount=-2
)",
                 R"(
form code=15 copy=1 nextCopy=1
data line=64 amount=150
data line=78 amount=10
form code=15 copy=2 nextCopy=1
data line=64 amount=5
data line=78 amount=-2
)"},
        // Line 21 is level '0' without a link: it only feeds the sum. Line
        // 277 is looked up as line 21 but feeds no sum. The second copy has
        // no line 21 and starts from 0.
        PassCase{"Form48Sums", '2', R"(
form code=48 copy=1 nextCopy=1
data line=21 amount=4
data line=25 amount=12
data line=277 amount=9
data line=25 amount=1
form code=48 copy=2 nextCopy=1
data line=25 amount=12
)",
                 R"(
form code=48 copy=1 nextCopy=1
data line=21 amount=16
data line=21 amount=17
form code=48 copy=2 nextCopy=1
data line=21 amount=12
)"},
        PassCase{"Form31BothLinesBecomeLine26", '2', R"(
form code=31 copy=1 nextCopy=0
data line=24 amount=3
data line=26 amount=4
)",
                 R"(
form code=31 copy=1 nextCopy=0
data line=26 amount=3
data line=26 amount=7
)"},
        // Summing wraps around in 32 bits, and a record with fewer than four
        // value bytes adds only what it holds and gets back only those bytes.
        PassCase{"SumsWrapAndShortAmounts", '2', R"(
form code=31 copy=1 nextCopy=0
data line=24 amount=2147483647
data line=26 amount=1
data line=24 kind=5 hex=ff
data line=26 kind=5 hex=0201
)",
                 R"(
form code=31 copy=1 nextCopy=0
data line=26 amount=2147483647
data line=26 amount=-2147483648
data line=26 kind=5 hex=ff
data line=26 kind=5 hex=0102
)"},
        // Form 36 line 0 is of kind 'A': ten characters fewer. Under 18
        // bytes the record is dropped; written records stay within 120 bytes.
        PassCase{"ShortenedTextAndSizeLimits", '2', R"(
form code=36 copy=1 nextCopy=0
data line=0 )" + text(40) + R"(
data line=0 )" + text(9) + R"(
data line=0 )" + text(10) + R"(
data line=0 )" + text(122) + R"(
data line=1 )" + text(112) + R"(
data line=1 )" + text(113) + R"(
)",
                 R"(
form code=36 copy=1 nextCopy=0
data line=0 )" + text(30) + R"(
data line=0 text=""
data line=0 )" + text(112) + R"(
data line=3 )" + text(112) + R"(
)"},
        PassCase{"LevelRulesAtLevel2", '2', kLevelsReturn, R"(
form code=1 copy=1 nextCopy=0
data line=0 top=1 text="JOHN"
data line=30 link=2 amount=45200
data line=86 link=1 amount=0
data line=104 link=1 text="NOTE"
data line=130 amount=9
data line=145 amount=3
form code=3 copy=1 parentCode=1 parentCopy=1 parentLine=86 secondParentLine=104 nextCopy=1
data line=12 amount=1
form code=10 copy=1 parentCode=1 parentCopy=1 parentLine=30 secondParentLine=30 nextCopy=2
data line=0 text="X"
form code=13 copy=1 parentCode=10 parentCopy=1 parentLine=0 secondParentLine=255 nextCopy=3
data line=1 amount=2
)"},
        // A level '0' line that holds a link keeps its value unless the kind
        // as read makes it an amount, which is cleared as far as the record
        // holds it.
        PassCase{"LevelZeroLinesWithALinkKeepOnlyTheirLinks", '2', R"(
form code=1 copy=1 nextCopy=0
data line=85 kind=0 link=1 hex=59616263
data line=85 kind=8 link=1 hex=59616263
data line=85 kind=5 link=1 hex=0909
form code=3 copy=1 parentCode=1 parentCopy=1 parentLine=85 nextCopy=1
)",
                 R"(
form code=1 copy=1 nextCopy=0
data line=86 kind=0 link=1 hex=59616263
data line=86 kind=8 link=1 hex=00000000
data line=86 kind=5 link=1 hex=0000
form code=3 copy=1 parentCode=1 parentCopy=1 parentLine=86 nextCopy=1
)"},
        PassCase{"LevelRulesAtLevel1", '1', kLevelsReturn, R"(
form code=1 copy=1 nextCopy=0
data line=0 top=1 text="JOHN"
data line=30 amount=45200
data line=145 amount=3
)"},
        // Records ahead of the first form, the records of a removed form and
        // records of other types are left out; copies renumbered by pruning
        // are recognised by their numbers as read.
        PassCase{"UnrecognisedFormsAndRenumberedCopies", '2', R"(
data line=0 text="EARLY"
form code=1 copy=1 nextCopy=0
form code=5 copy=1 nextCopy=1
data line=0 text="GONE"
form code=10 copy=1 parentCode=1 parentCopy=1 parentLine=30 nextCopy=3
record type=X hex=0102
data line=0 text="ONE"
form code=10 copy=2 parentCode=1 parentCopy=1 parentLine=27 nextCopy=4
data line=0 text="TWO"
form code=10 copy=3 parentCode=1 parentCopy=1 parentLine=30 nextCopy=4
data line=0 text="THREE"
)",
                 R"(
form code=1 copy=1 nextCopy=0
form code=10 copy=1 parentCode=1 parentCopy=1 parentLine=30 nextCopy=2
data line=0 text="ONE"
form code=10 copy=2 parentCode=1 parentCopy=1 parentLine=30 nextCopy=2
data line=0 text="THREE"
)"},
        PassCase{"List1LinkUnderForm4", '2', R"(
form code=1 copy=1 nextCopy=0
form code=4 copy=1 nextCopy=1
data line=0 amount=1
form code=41 copy=1 parentCode=4 parentCopy=1 parentLine=30 nextCopy=2
data line=3 text="OFFICE SUPPLIES"
data line=4 text="second line"
)",
                 R"(
form code=1 copy=1 nextCopy=0
form code=4 copy=1 nextCopy=1
data line=28 link=2 amount=0
data line=1 amount=1
form code=70 copy=1 parentCode=4 parentCopy=1 parentLine=28 secondParentLine=28 shortText="1" nextCopy=2 status=2 title="OFFICE SUPPLIES     " carried34=ffff carried36=ffff
data line=0 text="OFFICE SUPPLIES                         "
)"},
        PassCase{"List2LinkAfterEveryCopyOfForm4", '2', R"(
form code=1 copy=1 nextCopy=0
form code=4 copy=1 nextCopy=3
form code=41 copy=1 parentCode=4 parentCopy=1 parentLine=80 nextCopy=2
data line=3 text="RENT"
form code=4 copy=2 nextCopy=3
)",
                 R"(
form code=1 copy=1 nextCopy=0
form code=4 copy=1 nextCopy=2
data line=88 link=3 amount=0
form code=4 copy=2 nextCopy=2
data line=88 link=3 amount=0
form code=71 copy=1 parentCode=4 parentCopy=1 parentLine=88 secondParentLine=88 shortText="1" nextCopy=3 status=2 title="RENT                " carried34=ffff carried36=ffff
data line=0 text="RENT                                    "
)"},
        // Both lists under form 38 (the first form is not form 1): each link
        // names the form holding its rows. List 2's count is 16 with text
        // only in row 16: every row up to the count is written.
        PassCase{"BothListsUnderForm38", '2', R"(
form code=38 copy=1 nextCopy=0
data line=0 amount=5
form code=41 copy=1 parentCode=38 parentCopy=1 parentLine=18 nextCopy=2
data line=3 text="A"
form code=41 copy=2 parentCode=38 parentCopy=1 parentLine=52 nextCopy=2
data line=36 text="B"
data line=37 text="b2"
)",
                 R"(
form code=38 copy=1 nextCopy=0
data line=28 link=1 amount=0
data line=77 link=2 amount=0
data line=4 amount=5
form code=70 copy=1 parentCode=38 parentCopy=1 parentLine=28 secondParentLine=28 shortText="1" nextCopy=1 status=2 title="A                   " carried34=ffff carried36=ffff
data line=0 text="A                                       "
form code=71 copy=1 parentCode=38 parentCopy=1 parentLine=77 secondParentLine=77 shortText="1" nextCopy=2 status=2 title="                    " carried34=ffff carried36=ffff
)" + rowsOfForm71()},
        // Forms 4 and 38 are not carried at level '1': no link lines, and no
        // statement forms.
        PassCase{"NoStatementFormsAtLevel1", '1', R"(
form code=1 copy=1 nextCopy=0
form code=4 copy=1 nextCopy=1
form code=41 copy=1 parentCode=4 parentCopy=1 parentLine=30 nextCopy=2
data line=3 text="OFFICE SUPPLIES"
)",
                 R"(
form code=1 copy=1 nextCopy=0
)"}),
    [](const testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

// A directory entry by its codes, copy and parent lines.
FormEntry entryOf(uint8_t code, uint8_t copy, uint8_t parentCode, uint8_t parentCopy, uint8_t line, uint8_t second) {
  FormEntry e{};
  e.formCode = code;
  e.copy = copy;
  e.parentCode = parentCode;
  e.parentCopy = parentCopy;
  e.parentLine = line;
  e.secondParentLine = second;
  return e;
}

TEST(FindChildFormTest, MatchesCodeCopyAndEitherParentLine) {
  FormDirectory directory;
  directory.lastIndex = 3;
  directory.entries[0] = entryOf(1, 1, 0, 0, 0, 0);
  directory.entries[1] = entryOf(10, 1, 1, 2, 30, 30);  // hangs on another copy
  directory.entries[2] = entryOf(10, 2, 1, 1, 40, 30);
  directory.entries[3] = entryOf(10, 3, 1, 1, 30, 255);
  DirectoryLookup lookup;
  buildDirectoryLookup(directory, lookup);
  EXPECT_EQ(findChildForm(directory, lookup, 0, 30), 2);
  EXPECT_EQ(findChildForm(directory, lookup, 0, 40), 2);
  EXPECT_EQ(findChildForm(directory, lookup, 0, 31), 0);
  EXPECT_EQ(findChildForm(directory, lookup, 3, 30), 0);
}

// The rules the lookups implement, each the first entry in index order: the
// entry an old form record is (its codes, the low byte of the copy numbers
// as read, its parent lines), and the entry hanging on a form's code and
// copy at a line (either parent line); 0 for no child.
int16_t firstEntryThatIs(const FormDirectory& directory, const FormEntry& record) {
  for (int16_t i = 0; i <= directory.lastIndex; ++i) {
    const FormEntry& e = directory.entries[i];
    if (e.formCode == record.formCode && (directory.copyAsRead[i] & 0xFF) == record.copy &&
        e.parentCode == record.parentCode && (directory.parentCopyAsRead[i] & 0xFF) == record.parentCopy &&
        e.parentLine == record.parentLine && e.secondParentLine == record.secondParentLine) {
      return i;
    }
  }
  return -1;
}

uint8_t firstChildAt(const FormDirectory& directory, int16_t parentIndex, uint8_t line) {
  const FormEntry& parent = directory.entries[parentIndex];
  for (int16_t i = 0; i <= directory.lastIndex; ++i) {
    const FormEntry& e = directory.entries[i];
    if (e.parentCode == parent.formCode && e.parentCopy == parent.copy &&
        (e.parentLine == line || e.secondParentLine == line)) {
      return static_cast<uint8_t>(i);
    }
  }
  return 0;
}

// Directories full of look-alikes (few codes, copies and lines, so that many
// entries share them, and copies as read above 255 in every other round):
// the lookups find, for every record and every line, the first entry in
// index order.
TEST(DirectoryLookupTest, FindsTheFirstEntryInIndexOrder) {
  uint32_t seed = 1992;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>((seed >> 16) % range);
  };
  auto lookAlike = [&next] {
    return entryOf(next(4), next(3), next(4), next(3), next(4), next(4));
  };
  for (int round = 0; round < 200; ++round) {
    FormDirectory directory;
    directory.lastIndex = static_cast<int16_t>(next(kDirectoryCapacity));
    for (int16_t i = 0; i <= directory.lastIndex; ++i) {
      directory.entries[i] = lookAlike();
      directory.copyAsRead[i] = static_cast<uint16_t>(next(3) | (round % 2 ? 0x100 : 0));
      directory.parentCopyAsRead[i] = next(3);
    }
    DirectoryLookup lookup;
    buildDirectoryLookup(directory, lookup);
    for (int16_t i = 0; i <= directory.lastIndex; ++i) {
      for (uint8_t line = 0; line < 6; ++line) {
        ASSERT_EQ(findChildForm(directory, lookup, i, line), firstChildAt(directory, i, line)) << round << " " << i;
      }
    }
    for (int k = 0; k < 64; ++k) {
      FormEntry record = lookAlike();
      ASSERT_EQ(findEntry(lookup, record), firstEntryThatIs(directory, record)) << round << " " << k;
    }
  }
}

}  // namespace
}  // namespace rollfwd
