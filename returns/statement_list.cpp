#include "returns/statement_list.h"

#include "returns/byte_order.h"
#include "returns/record_format.h"

namespace rollfwd {

namespace {

static_assert(kList1Limits.rows <= static_cast<int16_t>(kMaxStatementRows));
static_assert(kList2Limits.rows <= static_cast<int16_t>(kMaxStatementRows));

// Old lines 3-32, 36-65 and 69 to the list's last line take two lines a row;
// the three ranges close up to lines 3-30, 33-62 and 63 onwards.
constexpr int16_t kSecondRangeFirst = 36;
constexpr int16_t kThirdRangeFirst = 69;

// The list's line for an old line, or 0 when the old line is ignored.
int16_t listLine(const StatementListLimits& limits, int16_t n) {
  if (n <= 2) return 0;
  if (n <= 32) return n;
  if (n < kSecondRangeFirst) return 0;
  if (n <= 65) return static_cast<int16_t>(n - 3);
  if (n < kThirdRangeFirst) return 0;
  if (n <= limits.lastOldLine) return static_cast<int16_t>(n - 6);
  return 0;
}

// The row of the last line a list accepts must fit its array.
constexpr bool fits(const StatementListLimits& limits) {
  return (limits.lastOldLine - 6 - 1) / 2 == limits.rows - 1;
}
static_assert(fits(kList1Limits) && fits(kList2Limits));

}  // namespace

void clearStatementLists(StatementLists& lists) {
  for (StatementList* list : {&lists.list1, &lists.list2}) {
    for (int16_t row = 1; row <= list->highestText; ++row) list->rows[static_cast<size_t>(row)] = clearedStatementRow();
    list->rowCount = 0;
    list->highestText = 0;
  }
}

StatementFiling collectStatementRow(StatementList& list, const uint8_t* record, uint16_t length) {
  int16_t n = listLine(list.limits, static_cast<int16_t>(getU16(record + kLineNumberOffset)));
  if (n == 0) return {};
  auto row = static_cast<int16_t>((n - 1) / 2);
  list.rowCount = row;
  if (n % 2 == 0) return {row, false};

  // The description: the value's characters up to its NUL or the record's
  // end, at most 30; blanks after them so no earlier text shows through.
  size_t end = length;
  StatementRow& text = list.rows[static_cast<size_t>(row)];
  if (row > list.highestText) list.highestText = row;
  size_t i = 0;
  for (; i < kStatementCopiedSize && kValueOffset + i < end && record[kValueOffset + i] != 0; ++i) {
    text[i] = static_cast<char>(record[kValueOffset + i]);
  }
  for (; i < kStatementCopiedSize; ++i) text[i] = ' ';
  return {row, true};
}

}  // namespace rollfwd
