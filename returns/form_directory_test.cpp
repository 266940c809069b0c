/*
 * Checks the two steps that decide which forms a converted return keeps: scanForms, which reads
 * the records after the header into a directory, and pruneForms, which removes entries and
 * renumbers the rest. The pruning tests build a directory from a table of rows, prune it and turn
 * the result back into rows, so one expectation compares it whole. The scanning tests go through
 * Scan, which holds the return's bytes and what the scan fills from them. The fixture test runs
 * both steps in sequence, because pruning relies on the parent lines the scan has already remapped
 * or set to 255.
 */
#include "returns/form_directory.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "returns/record_format.h"
#include "testing/fixtures.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

// One directory entry as the tables of these tests show it.
struct Row {
  int form, copy, parentForm, parentCopy, parentLine, next;
  // rowsOf() never gives -1, because the directory holds these numbers unsigned. An expected row
  // must therefore spell out both values, or it can match nothing.
  int copyAsRead = -1, parentCopyAsRead = -1;  // -1 in an input: as the entry holds them
  // Stands last so that the many rows with a second parent line of 0 can leave it out.
  int secondLine = 0;

  bool operator==(const Row&) const = default;
};

// googletest prints a mismatching Row through this operator. It has to be in Row's own namespace
// to be found.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{form " << r.form << " copy " << r.copy << " parent " << r.parentForm << "/" << r.parentCopy
            << " line " << r.parentLine << "/" << r.secondLine << " next " << r.next << " as read " << r.copyAsRead
            << "/" << r.parentCopyAsRead << "}";
}

// A directory as the scan would leave it, with the copy numbers as read.
FormDirectory directoryOf(const std::vector<Row>& rows) {
  FormDirectory d;
  for (const Row& r : rows) {
    // lastIndex starts at -1, so the first row goes to index 0 and lastIndex ends on the last
    // row's index.
    const auto i = static_cast<size_t>(++d.lastIndex);
    FormEntry& e = d.entries[i];
    e.formCode = static_cast<uint8_t>(r.form);
    e.copy = static_cast<uint8_t>(r.copy);
    e.parentCode = static_cast<uint8_t>(r.parentForm);
    e.parentCopy = static_cast<uint8_t>(r.parentCopy);
    e.parentLine = static_cast<uint8_t>(r.parentLine);
    e.secondParentLine = static_cast<uint8_t>(r.secondLine);
    e.nextCopy = static_cast<uint8_t>(r.next);
    e.title[0] = static_cast<uint8_t>('A' + i);  // shows that entries move whole
    // An input row normally leaves these at -1: before pruning, an entry's current copy numbers
    // are still the ones read from its record.
    d.copyAsRead[i] = static_cast<uint16_t>(r.copyAsRead < 0 ? r.copy : r.copyAsRead);
    d.parentCopyAsRead[i] = static_cast<uint16_t>(r.parentCopyAsRead < 0 ? r.parentCopy : r.parentCopyAsRead);
  }
  return d;
}

// Reads up to lastIndex and no further, so whatever compaction leaves behind in the higher slots
// is not compared. An empty directory gives no rows.
std::vector<Row> rowsOf(const FormDirectory& d) {
  std::vector<Row> rows;
  for (int16_t i = 0; i <= d.lastIndex; ++i) {
    const FormEntry& e = d.entries[static_cast<size_t>(i)];
    rows.push_back(Row{e.formCode, e.copy, e.parentCode, e.parentCopy, e.parentLine, e.nextCopy,
                       d.copyAsRead[static_cast<size_t>(i)], d.parentCopyAsRead[static_cast<size_t>(i)],
                       e.secondParentLine});
  }
  return rows;
}

// Forms 10 and 13 are of level '2', form 1 of level '1'.
TEST(PruneFormsTest, WorkedExample) {
  FormDirectory d = directoryOf({
      {1, 1, 0, 0, 0, 0},
      {10, 1, 1, 1, 30, 3},
      {13, 1, 10, 1, 0, 4},
      {10, 2, 1, 1, 255, 5},
      {13, 2, 10, 2, 0, 6},
      {10, 3, 1, 1, 30, 5},
      {13, 3, 10, 3, 0, 6},
  });
  pruneForms(d, '2');
  EXPECT_EQ(d.lastIndex, 4);
  const std::vector<Row> expected = {
      {1, 1, 0, 0, 0, 0, 1, 0},
      {10, 1, 1, 1, 30, 3, 1, 1},
      {13, 1, 10, 1, 0, 4, 1, 1},
      {10, 2, 1, 1, 30, 3, 3, 1},
      {13, 2, 10, 2, 0, 4, 3, 3},
  };
  EXPECT_EQ(rowsOf(d), expected);
  // The entries moved whole: index 3 is the one read at index 5.
  EXPECT_EQ(d.entries[3].title[0], 'A' + 5);
  EXPECT_EQ(d.entries[4].title[0], 'A' + 6);
}

struct PruneCase {
  const char* name;
  ConversionLevel level;
  std::vector<Row> before;
  std::vector<Row> after;  // with the copy numbers as read
};

TEST(PruneFormsTest, Cases) {
  // Dependants are looked for behind their parent: in the case of the dependant standing first,
  // form 13 copy 1 at index 0 outlives form 10 copy 1 at index 1 and goes on naming it. In the
  // case of repeated numbers, removing copy 1 turns the three 2s into 1s. Removing the last of
  // these then changes neither of the other two, as their number is not greater, but takes the
  // form 13 entry along.
  const PruneCase cases[] = {
      {"level 1 keeps forms 1, 2 and 42 that hang on no removed form",
       '1',
       {{1, 1, 0, 0, 0, 0},
        {10, 1, 1, 1, 30, 1},
        {42, 1, 10, 1, 5, 4},
        {2, 1, 1, 1, 7, 3},
        {42, 2, 0, 0, 0, 4},
        {3, 1, 0, 0, 0, 5}},
       {{1, 1, 0, 0, 0, 0, 1, 0}, {2, 1, 1, 1, 7, 1, 1, 1}, {42, 1, 0, 0, 0, 2, 2, 0}}},
      {"removing copy 1 of three closes the gap, dependants follow",
       '2',
       {{1, 1, 0, 0, 0, 0},
        {10, 1, 1, 1, 255, 3},
        {13, 1, 10, 1, 0, 4},
        {10, 2, 1, 1, 30, 5},
        {13, 2, 10, 2, 0, 6},
        {10, 3, 1, 1, 30, 5},
        {13, 3, 10, 3, 0, 6}},
       {{1, 1, 0, 0, 0, 0, 1, 0},
        {10, 1, 1, 1, 30, 3, 2, 1},
        {13, 1, 10, 1, 0, 4, 2, 2},
        {10, 2, 1, 1, 30, 3, 3, 1},
        {13, 2, 10, 2, 0, 4, 3, 3}}},
      {"removing the last copy renumbers nothing; the copy before names itself",
       '2',
       {{10, 1, 0, 0, 0, 1},
        {10, 2, 0, 0, 0, 2},
        {10, 3, 0, 0, 255, 2},
        {13, 1, 10, 3, 0, 3},
        {13, 2, 10, 2, 0, 4}},
       {{10, 1, 0, 0, 0, 1, 1, 0}, {10, 2, 0, 0, 0, 1, 2, 0}, {13, 1, 10, 2, 0, 2, 2, 2}}},
      {"dependants of dependants go, depth first, with renumbered parents",
       '2',
       {{1, 1, 0, 0, 0, 0},
        {10, 1, 1, 1, 255, 1},
        {13, 1, 10, 1, 0, 3},
        {13, 2, 10, 1, 0, 4},
        {39, 1, 13, 2, 0, 5},
        {39, 2, 1, 1, 4, 5}},
       {{1, 1, 0, 0, 0, 0, 1, 0}, {39, 1, 1, 1, 4, 1, 2, 1}}},
      {"a dependant standing before its parent survives and keeps its parent copy",
       '2',
       {{13, 1, 10, 1, 0, 2}, {10, 1, 0, 0, 255, 2}, {13, 2, 10, 2, 0, 2}, {10, 2, 0, 0, 0, 3}},
       {{13, 1, 10, 1, 0, 1, 1, 1}, {13, 2, 10, 2, 0, 1, 2, 2}, {10, 1, 0, 0, 0, 2, 2, 0}}},
      {"nothing removed: byte 10 stays as read",
       '2',
       {{1, 1, 0, 0, 0, 7}, {1, 2, 0, 0, 0, 255}, {10, 1, 1, 2, 30, 0}},
       {{1, 1, 0, 0, 0, 7, 1, 0}, {1, 2, 0, 0, 0, 255, 2, 0}, {10, 1, 1, 2, 30, 0, 1, 2}}},
      {"after a removal the entry at index 0 names its next copy",
       '2',
       {{1, 1, 0, 0, 0, 0}, {10, 1, 0, 0, 255, 1}, {1, 2, 0, 0, 0, 2}},
       {{1, 1, 0, 0, 0, 1, 1, 0}, {1, 2, 0, 0, 0, 1, 2, 0}}},
      {"a form code 0 as read is dropped alone; byte 10 of 255 is never moved",
       '2',
       {{0, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 255}, {1, 2, 0, 0, 0, 2}, {2, 1, 0, 1, 0, 0}},
       {{1, 1, 0, 0, 0, 255, 1, 0}, {1, 2, 0, 0, 0, 1, 2, 0}, {2, 1, 0, 1, 0, 0, 1, 1}}},
      {"form codes of 72 or more go with their dependants",
       '2',
       {{1, 1, 0, 0, 0, 0}, {80, 1, 0, 0, 0, 9}, {2, 1, 80, 1, 3, 2}, {80, 2, 0, 0, 0, 1}},
       {{1, 1, 0, 0, 0, 0, 1, 0}}},
      {"a second parent line of 255 alone removes nothing",
       '2',
       {{1, 1, 0, 0, 0, 0}, {39, 1, 7, 1, 36, 1, -1, -1, 255}},
       {{1, 1, 0, 0, 0, 0, 1, 0}, {39, 1, 7, 1, 36, 1, 1, 1, 255}}},
      {"copies that repeat a number: only the greater ones close the gap",
       '2',
       {{1, 1, 0, 0, 0, 0},
        {10, 1, 1, 1, 255, 2},
        {10, 2, 1, 1, 30, 3},
        {10, 2, 1, 1, 30, 4},
        {10, 2, 1, 1, 255, 4},
        {13, 2, 10, 2, 0, 5}},
       {{1, 1, 0, 0, 0, 0, 1, 0}, {10, 1, 1, 1, 30, 2, 2, 1}, {10, 1, 1, 1, 30, 2, 2, 1}}},
      {"everything removed", '1', {{10, 1, 0, 0, 0, 0}, {13, 1, 10, 1, 0, 1}, {5, 1, 0, 0, 0, 2}}, {}},
  };
  for (const PruneCase& c : cases) {
    SCOPED_TRACE(c.name);
    FormDirectory d = directoryOf(c.before);
    pruneForms(d, c.level);
    // The size is narrowed to a signed type before 1 is taken off, so an empty table gives -1 and
    // not a huge unsigned number.
    EXPECT_EQ(d.lastIndex, static_cast<int16_t>(c.after.size()) - 1);
    EXPECT_EQ(rowsOf(d), c.after);
  }
}

// Compaction lowers each link by the removed entries below the index it
// names, and a link past the last entry by them all, the last one included.
TEST(PruneFormsTest, CompactionLowersLinksByTheRemovalsBelowWhatTheyName) {
  // Form code 0 marks an entry as removed, here indices 1 and 3. Link 9 has both below it and
  // becomes 7; link 3 has just index 1 below it and becomes 2.
  FormDirectory d = directoryOf({{1, 1, 0, 0, 0, 9}, {0, 1, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 3}, {0, 2, 0, 0, 0, 0}});
  compactDirectory(d);
  EXPECT_EQ(d.lastIndex, 1);
  EXPECT_EQ(rowsOf(d), (std::vector<Row>{{1, 1, 0, 0, 0, 7, 1, 0}, {1, 2, 0, 0, 0, 2, 2, 0}}));
}

TEST(PruneFormsTest, EmptyDirectoryStaysEmpty) {
  FormDirectory d;
  pruneForms(d, '2');
  EXPECT_EQ(d.lastIndex, -1);
}

// Scanning the records of a return after its header, as converting a
// return does.
struct Scan {
  // scanForms expects an emptied directory and cleared lists, so a Scan is made afresh for each
  // input and run once.
  std::vector<uint8_t> bytes;
  LineIndex index = buildLineIndex();
  FormDirectory directory;
  StatementLists lists;
  FormRuns runs;

  // Returns nothing because ASSERT_TRUE needs a void function. A failure leaves this helper but
  // not the test that called it.
  void openText(const std::string& records) {
    std::string error;
    ASSERT_TRUE(buildReturnFromText("header\n" + records, bytes, error)) << error;
  }
  void openFixture(const std::string& name) {
    std::string error;
    ASSERT_TRUE(loadFixture(name, bytes, error)) << error;
  }
  Status run() {
    // Starts behind the 41-byte header, which is not framed like the records the scan expects.
    RecordReader records(bytes.data(), bytes.size(), kHeaderRecordSize);
    return scanForms(records, index, directory, lists, runs);
  }
};

// Rows are numbered from 1. The text is read up to its terminating zero, so its padding blanks are
// part of the result.
std::string rowText(const StatementList& list, int row) {
  return std::string(list.rows[static_cast<size_t>(row)].data());
}

// The text must not be longer than kStatementTextSize: the subtraction is unsigned and would wrap
// to a huge count.
std::string padded(const std::string& s) { return s + std::string(kStatementTextSize - s.size(), ' '); }

TEST(ScanFormsTest, FillsTheDirectoryAndTheListsThenPruningKeepsTheCarriedForms) {
  Scan scan;
  scan.openFixture("directory_scan.txt");
  ASSERT_TRUE(scan.run().ok());

  // form, copy, parent, parent line, next, copies as read, second parent line
  const std::vector<Row> scanned = {
      {1, 1, 0, 0, 7, 0, 1, 0, 200},      // no parent: lines as read
      {10, 1, 1, 1, 120, 1, 1, 1, 0},     // form 1 line 117 becomes 120
      {39, 1, 7, 1, 36, 2, 1, 1, 255},    // form 7 has no line 0
      {13, 1, 15, 1, 255, 3, 1, 1, 64},   // form 15 line 64 is not carried
      {4, 1, 0, 0, 0, 4, 1, 0, 0},
      {41, 1, 4, 1, 255, 6, 1, 1, 1},     // form 4 has no line 30; line 0 becomes 1
      {41, 2, 4, 1, 255, 6, 2, 1, 1},
      {48, 1, 0, 0, 255, 7, 1, 0, 0},     // marked by its line 11
      {60, 1, 48, 1, 4, 8, 1, 1, 0},
      {22, 1, 0, 0, 0, 9, 1, 0, 0},
  };
  EXPECT_EQ(rowsOf(scan.directory), scanned);

  const StatementList& list1 = scan.lists.list1;
  EXPECT_EQ(list1.rowCount, 2);
  EXPECT_EQ(rowText(list1, 1), padded("RENT"));
  EXPECT_EQ(rowText(list1, 2), padded("UTILITIES"));
  // The row after the last one filled must read as blanks, not as leftover bytes.
  EXPECT_EQ(rowText(list1, 3), padded(""));
  const StatementList& list2 = scan.lists.list2;
  EXPECT_EQ(list2.rowCount, 1);
  EXPECT_EQ(rowText(list2, 1), padded("GIFTS"));
  EXPECT_EQ(rowText(list2, 2), padded(""));

  // Five of the ten entries go: forms 13, 41 (twice) and 48 for their parent line of 255, and form
  // 60 because it hangs on form 48. Form 39 stays, since its 255 is in the second parent line.
  // Form 22 moves from index 9 to 4, and its link to itself moves along.
  pruneForms(scan.directory, '2');
  const std::vector<Row> pruned = {
      {1, 1, 0, 0, 7, 0, 1, 0, 200},
      {10, 1, 1, 1, 120, 1, 1, 1, 0},
      {39, 1, 7, 1, 36, 2, 1, 1, 255},
      {4, 1, 0, 0, 0, 3, 1, 0, 0},
      {22, 1, 0, 0, 0, 4, 1, 0, 0},
  };
  EXPECT_EQ(rowsOf(scan.directory), pruned);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(scan.directory.entries[0].title.data()), 5), "SMITH");
}

TEST(ScanFormsTest, RemovalMarks) {
  struct Case {
    int form;
    std::string data;
    bool marked;
  };
  const Case cases[] = {
      {48, "line=11 box=\"Y\"", true},   {48, "line=11 box=\"y\"", false},
      {48, "line=11 box=\"N\"", false},  {64, "line=4 box=\"Y\"", true},
      {46, "line=8 box=\"Y\"", true},    {46, "line=8 text=\"Yes\"", true},
      {48, "line=11", false},            // a 7-byte record holds no value byte
      // nor one whose next record is 89 bytes long: its length's first byte
      // is a 'Y'
      {48, "line=11\ndata line=1 text=\"" + std::string(81, 'X') + "\"", false},
      {48, "line=267 box=\"Y\"", false}, // all 16 bits of the line count
      {64, "line=11 box=\"Y\"", false},  {1, "line=11 box=\"Y\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "form " << c.form << " " << c.data);
    Scan scan;
    scan.openText("form code=" + std::to_string(c.form) + " parentLine=9\ndata " + c.data + "\nend\n");
    ASSERT_TRUE(scan.run().ok());
    EXPECT_EQ(scan.directory.entries[0].parentLine, c.marked ? 255 : 9);
  }
}

TEST(ScanFormsTest, StatementFlagsTakeTheParentLineAsRead) {
  struct Case {
    int form, parentForm, parentLine;
    int list;  // 0: neither
  };
  const Case cases[] = {
      {41, 4, 30, 1}, {41, 38, 18, 1}, {41, 4, 80, 2}, {41, 38, 52, 2},
      {41, 4, 18, 0}, {41, 38, 30, 0}, {41, 4, 31, 0}, {40, 4, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "form " << c.form << " on " << c.parentForm << " line " << c.parentLine);
    Scan scan;
    scan.openText("form code=" + std::to_string(c.form) + " parentCode=" + std::to_string(c.parentForm) +
                  " parentCopy=1 parentLine=" + std::to_string(c.parentLine) + "\ndata line=3 text=\"ROW\"\nend\n");
    ASSERT_TRUE(scan.run().ok());
    // Both lists are checked in every case, so a row filed into the wrong one fails too.
    EXPECT_EQ(scan.lists.list1.rowCount, c.list == 1 ? 1 : 0);
    EXPECT_EQ(scan.lists.list2.rowCount, c.list == 2 ? 1 : 0);
    EXPECT_EQ(rowText(scan.lists.list1, 1), padded(c.list == 1 ? "ROW" : ""));
    EXPECT_EQ(rowText(scan.lists.list2, 1), padded(c.list == 2 ? "ROW" : ""));
  }
}

TEST(ScanFormsTest, ReturnWithoutFormsLeavesTheDirectoryEmpty) {
  Scan scan;
  // The data record stands ahead of any form and must not create an entry. Reading stops at the
  // end record, so the trailer is never framed as records.
  scan.openText("data line=3 text=\"X\"\nend\ntrailer old\n");
  ASSERT_TRUE(scan.run().ok());
  EXPECT_EQ(scan.directory.lastIndex, -1);
  pruneForms(scan.directory, '2');
  EXPECT_EQ(scan.directory.lastIndex, -1);
}

TEST(ScanFormsTest, StreamEndingWithoutEndRecordKeepsWhatWasRead) {
  Scan scan;
  scan.openText("form code=1\nform code=2\n");
  // Running out of bytes between two records is a normal end, not damage.
  ASSERT_TRUE(scan.run().ok());
  EXPECT_EQ(scan.directory.lastIndex, 1);
}

// Where each form's records end, by its place in the file, so that the
// record pass can step over a form it does not keep: at the next form
// record, at the end record, or where the records end (a stray last byte
// left out). Records of another type and the data records of a form the scan
// looks into count with their form.
TEST(ScanFormsTest, NotesWhereEachFormsRecordsStartAndEnd) {
  const std::string records =
      "data line=0 amount=1\n"  // ahead of every form: in no run
      "form code=1\n"
      "data line=0 amount=1\n"
      "record type=X hex=0102\n"
      "data line=1 amount=2\n"
      "form code=48\n"  // a removal mark may stand in its data records
      "data line=11 box=\"N\"\n"
      "form code=2\n"
      "data line=0 amount=3\n";
  // An amount record takes 7 + 4 = 11 bytes and the type X record 2 + 1 + 2 = 5. Form 1 therefore
  // starts at 41 + 11 = 52, form 48 at 52 + 41 + 11 + 5 + 11 = 120 and form 2 at 120 + 41 + 8 =
  // 169. The last run ends at 169 + 41 + 11 = 221.
  const size_t amount = kValueOffset + 4;
  const size_t form1 = kHeaderRecordSize + amount;
  const size_t form48 = form1 + kFormRecordSize + amount + 5 + amount;
  const size_t form2 = form48 + kFormRecordSize + kValueOffset + 1;
  for (const char* ending : {"end record", "no end record", "a stray byte"}) {
    SCOPED_TRACE(ending);
    const std::string how = ending;
    Scan scan;
    scan.openText(records + (how == "end record" ? "end\ntrailer old\n" : ""));
    // One byte cannot hold the two-byte length field, so the scan has to stop before it and still
    // succeed.
    if (how == "a stray byte") scan.bytes.push_back(0x29);
    ASSERT_TRUE(scan.run().ok());
    // Stops the test on a wrong count, because the arrays of FormRuns have no initial values and
    // hold nothing usable from count on.
    ASSERT_EQ(scan.runs.count, 3u);
    EXPECT_EQ(scan.runs.start[0], form1);
    EXPECT_EQ(scan.runs.start[1], form48);
    EXPECT_EQ(scan.runs.start[2], form2);
    EXPECT_EQ(scan.runs.end[0], form48);
    EXPECT_EQ(scan.runs.end[1], form2);
    EXPECT_EQ(scan.runs.end[2], form2 + kFormRecordSize + amount);
    if (how == "no end record") {
      // Here the run reaches exactly to the last byte; with the other endings more bytes follow
      // it.
      EXPECT_EQ(scan.runs.end[2], scan.bytes.size());
    }
  }
}

std::string forms(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "form code=1 copy=" + std::to_string(i) + "\n";
  return text + "end\n";
}

// The limit is tested from both sides: 100 forms fill indices 0 to 99, and the next form is
// refused without touching the entries already stored.
TEST(ScanFormsTest, RefusesReturnsTheDirectoryCannotHold) {
  Scan full;
  full.openText(forms(100));
  EXPECT_TRUE(full.run().ok());
  EXPECT_EQ(full.directory.lastIndex, 99);

  Scan over;
  over.openText(forms(101));
  EXPECT_EQ(over.run().code, StatusCode::kTooManyForms);
  EXPECT_EQ(over.directory.lastIndex, 99);
}

TEST(ScanFormsTest, RefusesDamagedRecords) {
  // In the last case the length bytes 20 00 are little-endian for 32, but the file ends after 5
  // bytes of that record. In the second, 2 + 1 + 2 = 5 bytes fall short of the 7 that a data
  // record needs before its value.
  const char* cases[] = {
      "form code=1\nraw 0200\nend\n",                    // length field below 3
      "form code=1\nrecord type=D hex=0300\nend\n",      // data record of 5 bytes
      "form code=1\nraw 2000 44 0300\n",                 // body cut short by the end of the file
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    Scan scan;
    scan.openText(c);
    // Just the status is checked, as the directory may be partly filled after a failure.
    EXPECT_EQ(scan.run().code, StatusCode::kDamaged);
  }
}

}  // namespace
}  // namespace rollfwd
