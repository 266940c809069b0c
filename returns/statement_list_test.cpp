#include "returns/statement_list.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "returns/byte_order.h"
#include "returns/record_format.h"

namespace rollfwd {
namespace {

// Room for the longest record, as the record stands among the old return's
// bytes: the bytes past it are not blank, so a reader that looks past the
// record's end shows.
using RecordBytes = std::array<uint8_t, kLengthFieldSize + kRecordBufferSize>;

// Puts a data record of `line` with `value` as its value bytes at the start
// of `bytes` and returns its total length.
uint16_t putDataRecord(RecordBytes& bytes, uint16_t line, const std::string& value) {
  bytes.fill('Q');
  auto length = static_cast<uint16_t>(kValueOffset + value.size());
  putU16(bytes.data(), length);
  bytes[kLengthFieldSize] = kDataType;
  putU16(bytes.data() + kLineNumberOffset, line);
  for (size_t i = 0; i < value.size(); ++i) bytes[kValueOffset + i] = static_cast<uint8_t>(value[i]);
  return length;
}

// A text value as a record holds it: the characters and a NUL.
std::string text(const std::string& s) { return s + std::string(1, '\0'); }

void collect(StatementList& list, uint16_t line, const std::string& value) {
  RecordBytes bytes;
  uint16_t length = putDataRecord(bytes, line, value);
  collectStatementRow(list, bytes.data(), length);
}

std::string rowText(const StatementList& list, int row) {
  const StatementRow& r = list.rows[static_cast<size_t>(row)];
  EXPECT_EQ(r[kStatementTextSize], '\0') << "row " << row;
  return std::string(r.data(), kStatementTextSize);
}

std::string padded(const std::string& s) { return s + std::string(kStatementTextSize - s.size(), ' '); }

const std::string kBlankRow(kStatementTextSize, ' ');
const std::string k30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";

TEST(StatementListTest, FreshAndClearedListsAreBlankAndEmpty) {
  StatementLists lists;
  EXPECT_EQ(lists.list1.limits.rows, 43);
  EXPECT_EQ(lists.list2.limits.rows, 46);
  // The row count goes back to row 1 after row 5 took its text.
  collect(lists.list1, 11, text("HEAT"));
  collect(lists.list1, 3, text("RENT"));
  collect(lists.list2, 97, text("LAST"));
  clearStatementLists(lists);
  for (const StatementList* list : {&lists.list1, &lists.list2}) {
    EXPECT_EQ(list->rowCount, 0);
    for (int r = 0; r < list->limits.rows; ++r) EXPECT_EQ(rowText(*list, r), kBlankRow);
  }
}

TEST(StatementListTest, DescriptionAndSecondLineFillOneRow) {
  StatementLists lists;
  collect(lists.list1, 3, text(k30));
  collect(lists.list1, 4, text("SECOND LINE"));
  EXPECT_EQ(lists.list1.rowCount, 1);
  EXPECT_EQ(rowText(lists.list1, 1), padded(k30));
  EXPECT_EQ(rowText(lists.list1, 0), kBlankRow);
  EXPECT_EQ(rowText(lists.list1, 2), kBlankRow);
}

// Old line -> row, and whether the line's text lands in the row; the limits
// of each range and the one place where the lists differ.
struct LineCase {
  uint16_t line;
  int16_t list1Row;  // 0: ignored
  int16_t list2Row;
  bool collected;
};

TEST(StatementListTest, OldLinesMapOntoRows) {
  const LineCase cases[] = {
      {3, 1, 1, true},    {4, 1, 1, false},   {31, 15, 15, true}, {32, 15, 15, false},
      {36, 16, 16, true}, {37, 16, 16, false}, {64, 30, 30, true}, {65, 30, 30, false},
      {69, 31, 31, true}, {70, 31, 31, false}, {91, 42, 42, true}, {92, 42, 42, false},
      {93, 0, 43, true},  {97, 0, 45, true},  {98, 0, 45, false}, {99, 0, 0, false},
      {0, 0, 0, false},   {1, 0, 0, false},   {2, 0, 0, false},   {33, 0, 0, false},
      {34, 0, 0, false},  {35, 0, 0, false},  {66, 0, 0, false},  {67, 0, 0, false},
      {68, 0, 0, false},  {0xFFFF, 0, 0, false},  // -1 as a signed line
      {256 + 3, 0, 0, false},                     // all 16 bits count
  };
  for (const LineCase& c : cases) {
    StatementLists lists;
    for (StatementList* list : {&lists.list1, &lists.list2}) {
      const int16_t expectedRow = list == &lists.list1 ? c.list1Row : c.list2Row;
      // A row count of 7 beforehand shows that an ignored line leaves it.
      collect(*list, 15, text("BEFORE"));
      collect(*list, c.line, text("DESC"));
      SCOPED_TRACE(testing::Message() << "line " << c.line << " list " << (list == &lists.list1 ? 1 : 2));
      EXPECT_EQ(list->rowCount, expectedRow == 0 ? 7 : expectedRow);
      for (int r = 0; r < list->limits.rows; ++r) {
        std::string expected = r == 7 ? padded("BEFORE") : kBlankRow;
        if (c.collected && r == expectedRow && expectedRow != 0) expected = padded("DESC");
        EXPECT_EQ(rowText(*list, r), expected) << "row " << r;
      }
    }
  }
}

TEST(StatementListTest, LinesOnlyBeyondTheFirstRowsLeaveThoseBlank) {
  StatementLists lists;
  collect(lists.list1, 36, text("FROM 36"));
  collect(lists.list1, 37, text("SECOND"));
  EXPECT_EQ(lists.list1.rowCount, 16);
  for (int r = 1; r <= 15; ++r) EXPECT_EQ(rowText(lists.list1, r), kBlankRow);
  EXPECT_EQ(rowText(lists.list1, 16), padded("FROM 36"));
}

TEST(StatementListTest, RowCountFollowsTheLastAcceptedLineEvenWhenLower) {
  StatementLists lists;
  collect(lists.list1, 5, text("ROW TWO"));
  collect(lists.list1, 3, text("ROW ONE"));
  EXPECT_EQ(lists.list1.rowCount, 1);
  EXPECT_EQ(rowText(lists.list1, 1), padded("ROW ONE"));
  EXPECT_EQ(rowText(lists.list1, 2), padded("ROW TWO"));
}

// The row holds the value's characters up to its NUL or the record's end, at
// most 30, and blanks after them; nothing of earlier text shows through.
TEST(StatementListTest, DescriptionsShorterOrLongerThanThirtyCharacters) {
  struct Case {
    const char* name;
    std::string value;
    std::string row;
  };
  const Case cases[] = {
      {"bytes after the NUL", std::string("AB\0GARBAGE", 10), padded("AB")},
      {"no NUL before the record ends", "XYZ", padded("XYZ")},
      {"empty value", "", kBlankRow},
      {"longer than 30", k30 + "EXTRA TEXT HERE", padded(k30)},
      {"30 and no NUL", k30, padded(k30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatementLists lists;
    collect(lists.list2, 3, text(k30));  // an earlier description of the row
    collect(lists.list2, 3, c.value);
    EXPECT_EQ(rowText(lists.list2, 1), c.row);
  }
}

}  // namespace
}  // namespace rollfwd
