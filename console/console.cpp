#include "console/console.h"

#include <algorithm>
#include <cstring>

#include "console/text.h"

namespace rollfwd {

namespace {

constexpr uint8_t kBoxTopLeft = 0xDA;
constexpr uint8_t kBoxHorizontal = 0xC4;
constexpr uint8_t kBoxTopRight = 0xBF;
constexpr uint8_t kBoxVertical = 0xB3;
constexpr uint8_t kBoxBottomLeft = 0xC0;
constexpr uint8_t kBoxBottomRight = 0xD9;

constexpr uint8_t kBoxTop = 10;
constexpr uint8_t kBoxLeft = 6;
constexpr int kBoxWidth = 69;
constexpr int kBoxInside = kBoxWidth - 2;
constexpr int kLastRow = kScreenRows - 1;
constexpr int kLastColumn = kScreenColumns - 1;

void present(Console& console) {
  if (console.terminal != nullptr) console.terminal->present(console.screen);
}

void noteUsedRow(Screen& screen, int row) {
  if (row > screen.lowestUsedRow) screen.lowestUsedRow = row;
}

// Writes one cell without presenting. Cells are addressed as the PC text
// screen does: a column past 79 lands on the following rows, and anything
// past the last cell of row 24 is not shown.
void writeCell(Console& console, int row, int column, uint8_t character) {
  int offset = row * kScreenColumns + column;
  if (offset >= kScreenRows * kScreenColumns) return;
  int r = offset / kScreenColumns;
  int c = offset % kScreenColumns;
  Screen& screen = console.screen;
  screen.cells[r][c] = Cell{character, console.attribute};
  screen.cursorRow = static_cast<uint8_t>(r);
  screen.cursorColumn = static_cast<uint8_t>(c);
  noteUsedRow(screen, r);
}

// `count` cells set to `cell`.
void fillCells(Cell* cells, int count, Cell cell) { std::fill(cells, cells + count, cell); }

void writeText(Console& console, int row, int column, const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  if (length == 0) return;
  const int offset = row * kScreenColumns + column;
  const int r = offset / kScreenColumns;
  const int c = offset % kScreenColumns;
  if (r >= kScreenRows || c + length > kScreenColumns) {
    // Text that runs past its row goes cell by cell, wrapping as writeCell does.
    for (int i = 0; i < length; ++i) writeCell(console, row, column + i, static_cast<uint8_t>(text[i]));
    return;
  }
  // Text within one row: the cells in a row and the cursor on the last, as
  // writing them one by one leaves it.
  Screen& screen = console.screen;
  Cell* cells = &screen.cells[r][c];
  for (int i = 0; i < length; ++i) cells[i] = Cell{static_cast<uint8_t>(text[i]), console.attribute};
  screen.cursorRow = static_cast<uint8_t>(r);
  screen.cursorColumn = static_cast<uint8_t>(c + length - 1);
  noteUsedRow(screen, r);
}

// One framed box row: the left border, a blank, the text, blanks up to the
// right border, the right border. Text that does not fit inside the frame is
// cut so the frame stays whole.
void boxRow(const char* text, char (&row)[kBoxWidth + 1]) {
  std::memset(row, ' ', kBoxWidth);
  row[0] = static_cast<char>(kBoxVertical);
  size_t n = std::strlen(text);
  if (n > kBoxInside - 1) n = kBoxInside - 1;
  std::memcpy(row + 2, text, n);
  row[kBoxWidth - 1] = static_cast<char>(kBoxVertical);
  row[kBoxWidth] = '\0';
}

void borderRow(uint8_t left, uint8_t right, char (&row)[kBoxWidth + 1]) {
  std::memset(row, kBoxHorizontal, kBoxWidth);
  row[0] = static_cast<char>(left);
  row[kBoxWidth - 1] = static_cast<char>(right);
  row[kBoxWidth] = '\0';
}

void logNow(Console& console, const char* text) {
  if (console.terminal != nullptr) console.terminal->logLine(text);
}

}  // namespace

void flushMessageLog(Console& console) {
  if (console.pendingRow < 0) return;
  console.pendingRow = -1;
  logNow(console, console.pendingLine);
}

void logLine(Console& console, const char* text) {
  flushMessageLog(console);
  logNow(console, text);
}

namespace {

// Text written on the row of the held-back message joins its line, at the
// same distance from the message as on the screen.
void addToPendingLine(Console& console, int column, const char* text) {
  int at = column - 1;
  int length = static_cast<int>(std::strlen(console.pendingLine));
  int capacity = static_cast<int>(sizeof console.pendingLine) - 1;
  for (int i = length; i < at && i < capacity; ++i) console.pendingLine[i] = ' ';
  int end = at + static_cast<int>(std::strlen(text));
  if (at < capacity) {
    std::memcpy(console.pendingLine + at, text, static_cast<size_t>((end < capacity ? end : capacity) - at));
  }
  if (end > length && end <= capacity) console.pendingLine[end] = '\0';
  if (end > capacity) console.pendingLine[capacity] = '\0';
}

}  // namespace

void putChar(Console& console, uint8_t row, uint8_t column, uint8_t character) {
  writeCell(console, row, column, character);
  present(console);
}

void putText(Console& console, uint8_t row, uint8_t column, const char* text) {
  if (text[0] == '\0') return;
  if (console.pendingRow == row && column >= 1) {
    addToPendingLine(console, column, text);
  } else {
    flushMessageLog(console);
  }
  writeText(console, row, column, text);
  present(console);
}

void scrollWindow(Console& console, uint8_t lines, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  int last = bottom > kLastRow ? kLastRow : bottom;
  int lastColumn = right > kLastColumn ? kLastColumn : right;
  if (top > last || left > lastColumn) return;
  int height = last - top + 1;
  int shift = (lines == 0 || lines >= height) ? height : lines;
  Screen& screen = console.screen;
  if (console.terminal != nullptr) console.terminal->scroll(screen, shift, top, left, last, lastColumn, console.attribute);
  // The window's part of each row moves up whole (whole rows, one after
  // another, in one go), and the rows uncovered at the bottom are blanked.
  const int width = lastColumn - left + 1;
  const int kept = height - shift;
  if (kept > 0 && width == kScreenColumns) {
    std::memmove(screen.cells.data() + top, screen.cells.data() + top + shift,
                 static_cast<size_t>(kept) * sizeof screen.cells[0]);
  } else {
    for (int r = top; r < top + kept; ++r) {
      std::memcpy(&screen.cells[r][left], &screen.cells[r + shift][left], static_cast<size_t>(width) * sizeof(Cell));
    }
  }
  for (int r = top + kept; r <= last; ++r) fillCells(&screen.cells[r][left], width, Cell{' ', console.attribute});
  noteUsedRow(screen, last);
  present(console);
}

void clearScreen(Console& console) { scrollWindow(console, 0, 0, 0, kLastRow, kLastColumn); }

void initMessageLine(Console& console) {
  int row = console.terminal != nullptr ? console.terminal->cursorRow() : 0;
  console.messageRow = static_cast<int16_t>(row);
}

void showMessage(Console& console, const char* text) {
  flushMessageLog(console);
  console.attribute = kDefaultAttribute;
  if (console.messageRow > kLastRow) {
    scrollWindow(console, 1, 0, 0, kLastRow, kLastColumn);
    console.messageRow = kLastRow;
  }
  writeText(console, console.messageRow, 1, text);
  present(console);
  appendText(console.pendingLine, sizeof console.pendingLine, 0, text);
  console.pendingRow = console.messageRow;
  ++console.messageRow;
}

void showFailure(Console& console, const char* message, const char* path, const Status& status) {
  showMessage(console, message);
  if (path != nullptr) showMessage(console, path);
  const char* reason = hostReason(status);
  if (reason[0] != '\0') showMessage(console, reason);
}

void drawStatusBox(Console& console, const char* title, const char* name, const char* body1, const char* body2,
                   const char* body3) {
  flushMessageLog(console);
  char row[kBoxWidth + 1];
  borderRow(kBoxTopLeft, kBoxTopRight, row);
  writeText(console, kBoxTop, kBoxLeft, row);
  boxRow(title, row);
  writeText(console, kBoxTop + 1, kBoxLeft, row);
  writeText(console, kBoxTop + 1, static_cast<int>(std::strlen(title)) + 9, name);
  const char* bodies[] = {body1, body2, body3};
  for (int i = 0; i < 3; ++i) {
    boxRow(bodies[i], row);
    writeText(console, kBoxTop + 2 + i, kBoxLeft, row);
  }
  borderRow(kBoxBottomLeft, kBoxBottomRight, row);
  writeText(console, kBoxTop + 5, kBoxLeft, row);
  present(console);
  // The log reads like the box: its title row, then the body rows that
  // say something.
  char line[2 * kScreenColumns * 2];
  size_t length = appendText(line, sizeof line, 0, title);
  length = appendText(line, sizeof line, length, " ");
  appendText(line, sizeof line, length, name);
  logNow(console, line);
  for (const char* body : bodies) {
    if (body[0] != '\0') logNow(console, body);
  }
}

int waitKey(Console& console) {
  flushMessageLog(console);
  if (console.terminal == nullptr) return 0x1A;
  console.terminal->present(console.screen);
  console.terminal->flush();
  return console.terminal->waitKey();
}

void beep(Console& console) {
  if (console.terminal != nullptr) console.terminal->beep();
}

}  // namespace rollfwd
