/*
 * Turns one gathered statement list into output records. A directory entry is claimed and filled
 * first, the form record is written from its index, and the row records follow in row order. The
 * shared directory also supplies the parent, chosen from its first form.
 */
#include "returns/statement_forms.h"

#include <array>
#include <cstring>

#include "returns/byte_order.h"
#include "returns/record_format.h"

namespace rollfwd {

namespace {

constexpr uint8_t kStatementStatus = 2;
// 7 bytes before the value plus 41 of row text give 48.
static_assert(kValueOffset + kStatementRowSize == kStatementRowRecordSize);

}  // namespace

void appendStatementForm(ConversionContext& context, int list, ByteBuffer& out) {
  FormDirectory& directory = context.directory;
  // Each non-empty list comes from an old statement form that pruning
  // removed, so a free entry is always left; should none be, nothing is
  // appended.
  if (directory.lastIndex + 1 >= kDirectoryCapacity || directory.lastIndex < 0) return;
  const StatementList& rows = list == 1 ? context.lists.list1 : context.lists.list2;

  auto n = static_cast<int16_t>(directory.lastIndex + 1);
  directory.lastIndex = n;
  FormEntry& entry = directory.entries[n];
  entry = FormEntry{};
  entry.formCode = list == 1 ? kList1StatementForm : kList2StatementForm;
  entry.copy = 1;
  entry.parentCode = statementParentForm(directory.entries[0].formCode);
  entry.parentCopy = 1;
  auto line = static_cast<uint8_t>(list == 1 ? kList1LinkLine : list2LinkLine(entry.parentCode));
  entry.parentLine = line;
  entry.secondParentLine = line;
  entry.shortText = {'1', 0};
  entry.nextCopy = static_cast<uint8_t>(n);
  entry.status = kStatementStatus;
  // Row 0 is never filled, so row 1 gives the title.
  std::memcpy(entry.title.data(), rows.rows[1].data(), entry.title.size());
  entry.carried34 = {0xFF, 0xFF};
  entry.carried36 = {0xFF, 0xFF};
  directory.copyAsRead[n] = 0;
  directory.parentCopyAsRead[n] = 0;
  writeFormRecord(context, n, out);

  uint16_t step = list == 1 ? kList1RowStep : kList2RowStep;
  std::array<uint8_t, kStatementRowRecordSize> record{};
  putU16(record.data(), static_cast<uint16_t>(kStatementRowRecordSize));
  record[kLengthFieldSize] = kDataType;
  for (int16_t r = 1; r <= rows.rowCount; ++r) {
    putU16(record.data() + kLineNumberOffset, static_cast<uint16_t>((r - 1) * step));
    std::memcpy(record.data() + kValueOffset, rows.rows[static_cast<size_t>(r)].data(), kStatementRowSize);
    appendRecord(out, record.data(), record.size());
  }
  if (context.observer != nullptr) context.observer->statementForm(list, entry.formCode, n, rows.rowCount);
}

}  // namespace rollfwd
