#include "returns/conversion_tables.h"

#include <cstddef>

#include "returns/line_map_entries.h"

namespace rollfwd {

namespace {

// Form levels: '1' is carried at both conversion levels, '2' only at level
// '2'; every other code 0-71 has level '0' and is never carried.
constexpr uint8_t kLevel1Forms[] = {1, 2, 42};
constexpr uint8_t kLevel2Forms[] = {3,  4,  6,  7,  10, 11, 12, 13, 15, 18, 22, 24, 28, 31, 34, 36,
                                    38, 39, 40, 41, 43, 44, 46, 47, 48, 53, 60, 61, 64, 65, 70, 71};

constexpr std::array<FormTableRow, kFormTableRows> makeFormTable() {
  std::array<FormTableRow, kFormTableRows> table{};
  for (int code = 0; code < kFormTableRows; ++code) {
    auto sameCode = static_cast<uint8_t>(code);
    table[code] = FormTableRow{sameCode, sameCode, '0', 0, 0};
  }
  for (uint8_t code : kLevel1Forms) table[code].level = '1';
  for (uint8_t code : kLevel2Forms) table[code].level = '2';
  return table;
}

constexpr int countLineMapRows() {
  int rows = 0;
  for (const LineMapEntry& e : kLineMapEntries) rows += e.lastLine - e.firstLine + 1;
  return rows;
}
static_assert(countLineMapRows() == kLineMapRows);

constexpr bool entriesAreWellFormed() {
  for (const LineMapEntry& e : kLineMapEntries) {
    if (e.firstLine > e.lastLine || e.formCode >= kFormTableRows) return false;
    if (e.shift != kX && (e.firstLine + e.shift < 0 || e.lastLine + e.shift > 255)) return false;
  }
  return true;
}
static_assert(entriesAreWellFormed());

constexpr std::array<LineMapRow, kLineMapRows + 1> makeLineMap() {
  std::array<LineMapRow, kLineMapRows + 1> rows{};
  size_t n = 0;
  for (const LineMapEntry& e : kLineMapEntries) {
    for (int line = e.firstLine; line <= e.lastLine; ++line) {
      auto newLine = static_cast<int16_t>(e.shift == kX ? -1 : line + e.shift);
      rows[n++] = LineMapRow{e.formCode, static_cast<uint8_t>(line), newLine, e.level, e.kind};
    }
  }
  rows[n] = LineMapRow{kLineMapEndCode, 0, 0, '2', '0'};
  return rows;
}

}  // namespace

constexpr std::array<FormTableRow, kFormTableRows> kFormTable = makeFormTable();
constexpr std::array<LineMapRow, kLineMapRows + 1> kLineMap = makeLineMap();

namespace {

// A block's rows are counted in a byte of rowInBlock, 0 standing for none.
constexpr int longestBlock() {
  int longest = 0;
  int length = 0;
  for (int row = 0; row < kLineMapRows; ++row) {
    length = row > 0 && kLineMap[row].formCode == kLineMap[row - 1].formCode ? length + 1 : 1;
    if (length > longest) longest = length;
  }
  return longest;
}
static_assert(longestBlock() < 255);

}  // namespace

LineIndex buildLineIndex() {
  LineIndex index;
  uint8_t previous = 0;
  for (int row = 0; row <= kLineMapRows && kLineMap[row].formCode < kLineMapEndCode; ++row) {
    uint8_t code = kLineMap[row].formCode;
    if (code != previous) {
      if (code < kFormTableRows) index.firstRow[code] = static_cast<uint16_t>(row);
      previous = code;
    }
  }
  // The rows a scan from a form's first row would meet before another form
  // or the end row; the first of them with an old line is the one it finds.
  for (int code = 0; code < kFormTableRows; ++code) {
    int first = index.firstRow[code];
    for (int row = first; row <= kLineMapRows; ++row) {
      const LineMapRow& r = kLineMap[row];
      if (r.formCode >= kLineMapEndCode || r.formCode != code) break;
      uint8_t& inBlock = index.rowInBlock[code][r.oldLine];
      if (inBlock == 0) inBlock = static_cast<uint8_t>(row - first + 1);
    }
  }
  return index;
}

}  // namespace rollfwd
