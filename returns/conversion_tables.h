// The compiled tables that say how the old year's forms and lines become the
// new year's: the FormTable (one row per form code 0-71) and the LineMap (one
// row per convertible line, in blocks per form).
#pragma once

#include <array>
#include <cstdint>

namespace rollfwd {

// '1' or '2' for a run; the tables also use '0' (never carried). Levels
// compare as characters.
using ConversionLevel = char;

constexpr int kFormTableRows = 72;
constexpr int kLineMapRows = 953;  // the end row comes after these
constexpr uint8_t kLineMapEndCode = 99;

struct FormTableRow {
  uint8_t formCode;
  uint8_t newFormCode;
  char level;         // '0', '1' or '2'
  uint8_t zero;       // always 0
  uint16_t firstRow;  // 0 in the compiled table
};

struct LineMapRow {
  uint8_t formCode;
  uint8_t oldLine;
  int16_t newLine;  // -1: not carried
  char level;       // '0', '1' or '2'
  char kind;        // '0', 'A', 'X', 'Y' or 'N'
};

// Compiled tables (kLineMapRows rows plus the end row).
extern const std::array<FormTableRow, kFormTableRows> kFormTable;
extern const std::array<LineMapRow, kLineMapRows + 1> kLineMap;

// First LineMap row of each form code, built once at start-up, and where
// each old line stands in its form's block: a lookup costs one read instead
// of a walk through a block of up to 134 rows.
struct LineIndex {
  std::array<uint16_t, kFormTableRows> firstRow{};
  // Row - firstRow + 1 of (form, old line) within the form's block; 0: none.
  std::array<std::array<uint8_t, 256>, kFormTableRows> rowInBlock{};
};

constexpr int kNoRow = -1;

LineIndex buildLineIndex();
// The LineMap row of (form, low 8 bits of line), or kNoRow. Inline, as the
// lookups below: a return asks a few hundred times.
inline int lookupLine(const LineIndex& index, uint8_t formCode, uint16_t line) {
  if (formCode >= kFormTableRows) return kNoRow;
  uint8_t inBlock = index.rowInBlock[formCode][line & 0xFF];
  return inBlock == 0 ? kNoRow : index.firstRow[formCode] + inBlock - 1;
}

// FormTable bytes 1 and 2; a code of 72 or more is its own new code and has
// level '0'.
inline uint8_t newFormCode(uint8_t formCode) {
  return formCode < kFormTableRows ? kFormTable[formCode].newFormCode : formCode;
}
inline char formLevel(uint8_t formCode) { return formCode < kFormTableRows ? kFormTable[formCode].level : '0'; }

// Row accessors for a row returned by lookupLine.
inline bool isLineMapRow(int row) { return row >= 0 && row < kLineMapRows; }
inline int16_t rowNewLine(int row) { return isLineMapRow(row) ? kLineMap[row].newLine : -1; }

}  // namespace rollfwd
