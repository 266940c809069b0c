// The descriptions of the old year's itemised statements, gathered while a
// return is scanned and written out later as the new statement forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "returns/records.h"

namespace rollfwd {

constexpr size_t kStatementRowSize = 41;    // 40 characters and a NUL
constexpr size_t kStatementTextSize = 40;
constexpr size_t kStatementCopiedSize = 30;  // characters a description fills
constexpr size_t kMaxStatementRows = 46;

// What tells the two lists apart: their rows and the last old line they take.
struct StatementListLimits {
  int16_t rows;         // rows in the array, row 0 included (never filled)
  int16_t lastOldLine;  // old lines above this are ignored
};

constexpr StatementListLimits kList1Limits{43, 92};
constexpr StatementListLimits kList2Limits{46, 98};

using StatementRow = std::array<char, kStatementRowSize>;

constexpr StatementRow clearedStatementRow() {
  StatementRow row{};
  for (size_t i = 0; i < kStatementTextSize; ++i) row[i] = ' ';
  row[kStatementTextSize] = '\0';
  return row;
}

constexpr std::array<StatementRow, kMaxStatementRows> clearedStatementRows() {
  std::array<StatementRow, kMaxStatementRows> rows{};
  for (StatementRow& row : rows) row = clearedStatementRow();
  return rows;
}

// One list: rows 1 to limits.rows - 1 can be filled. The row count is the row
// of the line accepted last (not necessarily the highest row holding text);
// 0 means the list is empty.
struct StatementList {
  StatementListLimits limits;
  std::array<StatementRow, kMaxStatementRows> rows = clearedStatementRows();
  int16_t rowCount = 0;
  // The highest row whose text was written since the rows were last blank:
  // clearing the list blanks no row above it.
  int16_t highestText = 0;
};

// List 1 becomes statement form 70, list 2 statement form 71.
struct StatementLists {
  StatementList list1{kList1Limits};
  StatementList list2{kList2Limits};
};

// Every row of both lists 40 blanks and a NUL, both row counts 0.
void clearStatementLists(StatementLists& lists);

// Files the data record at `record` (total length `length`) into the
// list: its line number picks the row and moves the row count; the
// description line of a row copies up to 30 characters of the value (up to
// its NUL or the end of the record), blanks after them. Gives where the line
// went.
struct StatementFiling {
  int16_t row = -1;          // -1 for a line no row takes
  bool description = false;  // the row's text came from this line
};
StatementFiling collectStatementRow(StatementList& list, const uint8_t* record, uint16_t length);

}  // namespace rollfwd
