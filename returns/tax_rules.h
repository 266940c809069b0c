// The tax rules of the conversion, each stated once: what marks a form for
// removal, which old statements feed the new statement lists, which lines
// the new year sums, which forms carry link lines to the statement forms,
// and what the conversion level keeps. The line tables themselves (which
// old line becomes which new one, at which level, by which conversion
// kind) are in conversion_tables.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "returns/byte_order.h"
#include "returns/conversion_tables.h"
#include "returns/records.h"

namespace rollfwd {

// ---------------------------------------------------------------------------
// Forms that the new return does not carry.

// A yes-box ('Y' as the first value byte) on one of these lines marks its
// form for removal, with every form that hangs on it.
struct RemovalMark {
  uint8_t formCode;
  uint16_t line;
};
constexpr RemovalMark kRemovalMarks[] = {{48, 11}, {64, 4}, {46, 8}};

inline bool isRemovalMark(uint8_t formCode, uint16_t line) {
  for (const RemovalMark& mark : kRemovalMarks) {
    if (mark.formCode == formCode && mark.line == line) return true;
  }
  return false;
}
// The form codes with a removal mark, by code: the scan asks of every form.
constexpr std::array<bool, 256> kHasRemovalMark = [] {
  std::array<bool, 256> codes{};
  for (const RemovalMark& mark : kRemovalMarks) codes[mark.formCode] = true;
  return codes;
}();
inline bool hasRemovalMark(uint8_t formCode) { return kHasRemovalMark[formCode]; }

// A form is removed when its form level is '0' or above the level of the
// run.
inline bool levelRemovesForm(uint8_t formCode, ConversionLevel level) {
  char formLevelOf = formLevel(formCode);
  return formLevelOf == '0' || formLevelOf > level;
}

// ---------------------------------------------------------------------------
// Old statements and the new statement forms.

// The old statement form whose rows become a statement list.
constexpr uint8_t kOldStatementForm = 41;

// An old statement form hangs on form 4 or form 38 at a line; these lines
// feed list 1 and list 2.
struct StatementFeed {
  uint8_t lineOfForm4;
  uint8_t lineOfForm38;
};
constexpr StatementFeed kList1Feed = {30, 18};
constexpr StatementFeed kList2Feed = {80, 52};

inline bool feedsList(const FormEntry& e, const StatementFeed& feed) {
  return e.formCode == kOldStatementForm && ((e.parentCode == 4 && e.parentLine == feed.lineOfForm4) ||
                                             (e.parentCode == 38 && e.parentLine == feed.lineOfForm38));
}

// The statement forms appended after the last record of the record pass:
// list 1 as form 70, list 2 as form 71, each row a data record whose line
// number steps by its list's step.
constexpr uint8_t kList1StatementForm = 70;
constexpr uint8_t kList2StatementForm = 71;
constexpr uint16_t kList1RowStep = 4;
constexpr uint16_t kList2RowStep = 5;

// The forms that carry a link line to each statement form: a return that
// starts with form 1 keeps its statements under form 4, any other under
// form 38.
inline bool carriesStatementLinks(uint8_t formCode) { return formCode == 4 || formCode == 38; }
inline uint8_t statementParentForm(uint8_t firstFormCode) { return firstFormCode == 1 ? 4 : 38; }

// The line every list 1 link line carries, and the lines under form 4 and
// form 38 that list 2's statement form hangs on.
constexpr uint16_t kList1LinkLine = 28;
constexpr uint16_t kList2LinkLineOfForm4 = 88;
constexpr uint16_t kList2LinkLineOfForm38 = 77;
inline uint16_t list2LinkLine(uint8_t parentForm) {
  return parentForm == 4 ? kList2LinkLineOfForm4 : kList2LinkLineOfForm38;
}

// At level '1' forms 4 and 38 are not carried, so the statement forms would
// hang on nothing: they are left out.
inline bool levelCarriesStatements(ConversionLevel level) { return level != '1'; }

// ---------------------------------------------------------------------------
// Lines the new year sums.

// Amounts carried from one line of a form copy to a later line of the same
// copy, each sum named after the new line it folds into: form 48 line 21
// (old lines 21 and 25) or form 15 line 64 (old lines 64 and 74), which
// share one sum; form 15 line 78 (old lines 78 and 88); form 31 line 26 (old
// lines 24 and 26). Each form record of those forms resets its sums.
// Additions wrap around in 32 bits.
struct RunningSums {
  int32_t form48Line21OrForm15Line64 = 0;
  int32_t form15Line78 = 0;
  int32_t form31Line26 = 0;
};

inline bool hasRunningSums(uint8_t formCode) { return formCode == 48 || formCode == 15 || formCode == 31; }

inline void resetRunningSums(RunningSums& sums, uint8_t formCode) {
  if (formCode == 48 || formCode == 15) sums.form48Line21OrForm15Line64 = 0;
  if (formCode == 15) sums.form15Line78 = 0;
  if (formCode == 31) sums.form31Line26 = 0;
}

// Adds the amount to the sum (wrapping) and gives the sum back as amount.
inline void addToSum(int32_t& sum, uint8_t* amount) {
  sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(getI32(amount)));
  putI32(amount, sum);
}

// The lines whose amounts the new year merges, keyed on all 16 bits of the
// old line: the first line of each pair sets its sum, the second adds to it
// and carries the sum as its amount. The amount field reads 0 past the end
// of a record that does not hold it. True when the line fed a sum.
inline bool applyRunningSums(RunningSums& sums, uint8_t formCode, uint16_t oldLine, uint8_t* amount) {
  switch (formCode) {
    case 48:
      if (oldLine == 21) sums.form48Line21OrForm15Line64 = getI32(amount);
      if (oldLine == 25) addToSum(sums.form48Line21OrForm15Line64, amount);
      return oldLine == 21 || oldLine == 25;
    case 15:
      if (oldLine == 64) sums.form48Line21OrForm15Line64 = getI32(amount);
      if (oldLine == 78) sums.form15Line78 = getI32(amount);
      if (oldLine == 74) addToSum(sums.form48Line21OrForm15Line64, amount);
      if (oldLine == 88) addToSum(sums.form15Line78, amount);
      return oldLine == 64 || oldLine == 78 || oldLine == 74 || oldLine == 88;
    case 31:
      if (oldLine == 24) sums.form31Line26 = getI32(amount);
      if (oldLine == 26) addToSum(sums.form31Line26, amount);
      return oldLine == 24 || oldLine == 26;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Conversion kinds: what a line's kind in the line map does to its record.

// Kind 'A' drops the last characters of a text; its record needs more
// characters than it loses, and its NUL.
constexpr uint16_t kShortenBy = 10;
constexpr uint16_t kShortenMinSize = kValueOffset + kShortenBy + 1;
// The box kinds of the 'X', 'Y' and 'N' conversions lie this far apart.
constexpr uint8_t kBoxKindStep = 7;

// Applies conversion kind `kind` to the data record of `length` bytes at
// `record`, in place: 'A' shortens the text, 'X' turns a yes-box into a
// check box, 'Y' and 'N' a check box into a yes or no box; '0' changes
// nothing. Gives the record's new length, 0 when it is too short for its
// kind.
inline uint16_t applyConversionKind(char kind, uint8_t* record, uint16_t length) {
  const bool hasValue = length > kValueOffset;
  switch (kind) {
    case 'A': {
      if (length < kShortenMinSize) return 0;
      const auto shortened = static_cast<uint16_t>(length - kShortenBy);
      record[shortened - 1] = 0;
      return shortened;
    }
    case 'X':
      record[kAttributeOffset] = static_cast<uint8_t>(record[kAttributeOffset] + kBoxKindStep);
      if (hasValue) record[kValueOffset] = record[kValueOffset] == 'Y' ? 'X' : ' ';
      return length;
    case 'Y':
      record[kAttributeOffset] = static_cast<uint8_t>(record[kAttributeOffset] - kBoxKindStep);
      if (hasValue) record[kValueOffset] = 'Y';
      return length;
    case 'N':
      record[kAttributeOffset] = static_cast<uint8_t>(record[kAttributeOffset] - kBoxKindStep);
      if (hasValue) record[kValueOffset] = 'N';
      return length;
    default: return length;
  }
}

// ---------------------------------------------------------------------------
// Lines the level keeps.

// A line of line level '0' is not carried at level '1', nor is a line whose
// level is above the run's.
inline bool lineLevelDrops(char lineLevel, ConversionLevel level) {
  return (lineLevel == '0' && level == '1') || lineLevel > level;
}
// A line of level '0' that is carried survives only to hold its link to a
// child form: without one it is dropped, with one its amount is zeroed.
inline bool lineHeldOnlyForItsLink(char lineLevel) { return lineLevel == '0'; }

}  // namespace rollfwd
