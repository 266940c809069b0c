// The working state of converting returns, of which a run keeps one from
// its first return to its last: the tables, the form directory, the
// statement lists and running sums each return resets, the room for the
// old and new returns' bytes, and the counter of what each return carried.
#pragma once

#include "host/file_system.h"
#include "returns/carry_summary.h"
#include "returns/conversion_tables.h"
#include "returns/form_directory.h"
#include "returns/record_pass.h"
#include "returns/statement_list.h"
#include "returns/tax_rules.h"

namespace rollfwd {

// The old and new returns' bytes, in room kept from one return to the next.
struct ReturnBytes {
  ByteBuffer oldReturn;
  ByteBuffer newReturn;
};

struct ReturnConverter {
  LineIndex lineIndex;  // buildLineIndex(), once before the first return
  FormDirectory directory;
  StatementLists lists;
  RunningSums sums;
  ReturnBytes bytes;
  ConversionLevel level = '2';  // the level of the next return
  // Counting what carried costs time: only a converter told to count does.
  bool counting = false;
  CarryCounter counter;

  // The context one return is converted in, heard by the counter when
  // counting.
  ConversionContext context() {
    return ConversionContext{lineIndex, directory, lists, sums, level, counting ? &counter : nullptr};
  }
};

}  // namespace rollfwd
