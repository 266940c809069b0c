// The 80 x 25 text screen the program draws on: one character byte (code
// page 437) and one attribute byte per cell, as on the PC text screen. The
// console operations write into this model; a presenter in the host layer
// shows it.
#pragma once

#include <array>
#include <cstdint>

namespace rollfwd {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr uint8_t kDefaultAttribute = 7;  // light grey on black

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = kDefaultAttribute;
  // True while the cell still holds whatever the display showed before the
  // program started (the text of earlier commands), which the program never
  // reads. Scrolling moves it like any cell; writing or blanking ends it.
  bool untouched = false;
};

using ScreenCells = std::array<std::array<Cell, kScreenColumns>, kScreenRows>;

constexpr ScreenCells untouchedCells() {
  ScreenCells cells{};
  for (auto& row : cells) {
    for (Cell& cell : row) cell.untouched = true;
  }
  return cells;
}

struct Screen {
  ScreenCells cells = untouchedCells();
  // Cursor of display page 0; putChar leaves it on the cell just written.
  uint8_t cursorRow = 0;
  uint8_t cursorColumn = 0;
  // Lowest row the program has written or scrolled into, -1 before any
  // output; the presenter parks the terminal cursor below it at exit.
  int lowestUsedRow = -1;
};

}  // namespace rollfwd
