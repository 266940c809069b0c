// The new year's statement forms: each non-empty statement list becomes one
// form appended behind the surviving forms (list 1 as form 70, list 2 as
// form 71), with one row record per row of the list.
#pragma once

#include "returns/record_pass.h"

namespace rollfwd {

constexpr size_t kStatementRowRecordSize = 48;

// Appends list 1 or 2's statement form to the directory and writes its form
// record and rows 1 to the row count. Called after the data record pass, for
// list 1 and then list 2, each only when its row count is above 0. Row r
// is written on line (r - 1) times its list's step (tax_rules.h).
void appendStatementForm(ConversionContext& context, int list, ByteBuffer& out);

}  // namespace rollfwd
