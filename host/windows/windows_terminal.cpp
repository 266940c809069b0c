// The console presenter of windows_terminal.h, in these divisions:
//   cells         the console's cells for the model's; the clock, whole writes
//   interruption  where an interruption leaves the cursor
//   console       the screen buffer opened, line mode, presenting, the bell
//   drawing       the model's changed cells written, in runs along each row
//   scrolling     the buffer's rows moved as the model's move
//   the end       the key wait, the cursor parked, finish and resume
#include "host/windows/windows_terminal.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "host/cp437.h"
#include "host/windows/windows_interruption.h"

namespace rollfwd {
namespace {

// ---- cells -----------------------------------------------------------------

constexpr int64_t kProgressInterval = 50'000'000;  // 50 ms

int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool sameRow(const std::array<Cell, kScreenColumns>& a, const std::array<Cell, kScreenColumns>& b) {
  return std::memcmp(a.data(), b.data(), sizeof(Cell) * kScreenColumns) == 0;
}

bool sameCell(const Cell& a, const Cell& b) {
  return a.character == b.character && a.attribute == b.attribute && a.untouched == b.untouched;
}

// A cell the program wrote that the console does not show yet.
bool needsPaint(const Cell& cell, const Cell& shown) { return !cell.untouched && !sameCell(cell, shown); }

// The PC attribute is the console's: foreground in bits 0-3, background in
// 4-6. Bit 7, the PC's blink, is the console's bright background, as a PC
// shows it with blinking turned off.
CHAR_INFO consoleCell(uint8_t character, uint8_t attribute) {
  CHAR_INFO cell;
  cell.Char.UnicodeChar = static_cast<WCHAR>(cp437CodePoint(character));
  cell.Attributes = attribute;
  return cell;
}

HANDLE handleOf(void* handle) { return static_cast<HANDLE>(handle); }

// False when a write failed.
bool writeAll(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// ---- interruption ----------------------------------------------------------

// What an interruption puts back, kept where the console's handler reaches
// it: written with interruptions held, read by the handler on its own
// thread with them held.
struct ScreenRestore {
  HANDLE output = nullptr;
  SHORT parkingRow = 0;
  bool lineFeed = false;
};

ScreenRestore restore;

// Leaves the screen as finish() would: the cursor below the program's
// lowest row.
void restoreScreen() {
  if (restore.output == nullptr) return;
  COORD park = {0, restore.parkingRow};
  SetConsoleCursorPosition(restore.output, park);
  if (restore.lineFeed) {
    DWORD written = 0;
    WriteConsoleW(restore.output, L"\n", 1, &written, nullptr);
  }
}

// A null handle forgets the cursor's place.
void armParking(HANDLE output, int row, bool lineFeed) {
  InterruptionsHeld held;
  restore.output = output;
  restore.parkingRow = static_cast<SHORT>(row);
  restore.lineFeed = lineFeed;
  armScreenRestore(restoreScreen);
}

}  // namespace

// ---- console ---------------------------------------------------------------

WindowsTerminal::WindowsTerminal() {
  // The one test for a screen: the console's screen buffer can be opened,
  // whatever standard output and standard error are.
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (console != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(console, &info)) {
    output_ = console;
    top_ = info.srWindow.Bottom - (kScreenRows - 1);
    bufferRows_ = info.dwSize.Y;
    bufferColumns_ = info.dwSize.X;
  } else if (console != INVALID_HANDLE_VALUE) {
    CloseHandle(console);
  }
  keys_.start();
}

WindowsTerminal::~WindowsTerminal() {
  finish();
  if (output_ != nullptr) CloseHandle(handleOf(output_));
}

bool WindowsTerminal::hasScreen() { return output_ != nullptr; }

int WindowsTerminal::cursorRow() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (output_ == nullptr || !GetConsoleScreenBufferInfo(handleOf(output_), &info)) return kScreenRows - 1;
  // Where the console says the cursor is, below the window too (Wine puts
  // it there after a command typed on the last row): a first message then
  // scrolls, and the command stays.
  int row = info.dwCursorPosition.Y - top_;
  return row < 0 ? 0 : row;
}

void WindowsTerminal::logLine(const char* text) {
  if (output_ != nullptr || logBroken_) return;
  std::string line;
  line.reserve(std::strlen(text) + 1);
  appendLogText(line, text);
  // Lines end as Windows text does, for Notepad and the like.
  line += "\r\n";
  HANDLE log = GetStdHandle(STD_ERROR_HANDLE);
  if (log == nullptr || log == INVALID_HANDLE_VALUE || !writeAll(log, line.data(), line.size())) logBroken_ = true;
}

void WindowsTerminal::present(const Screen& screen) {
  if (output_ == nullptr) return;
  screen_ = &screen;
  if (nowNanoseconds() - lastWriteNanoseconds_ >= kProgressInterval) render();
}

void WindowsTerminal::flush() {
  if (output_ != nullptr) render();
}

void WindowsTerminal::beep() {
  if (output_ == nullptr) return;
  DWORD written = 0;
  WriteConsoleW(handleOf(output_), L"\a", 1, &written, nullptr);
}

// ---- drawing ---------------------------------------------------------------

// The buffer's size as it is now: a console can be resized while the
// program runs.
void WindowsTerminal::readBufferSize() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handleOf(output_), &info)) return;
  bufferRows_ = info.dwSize.Y;
  bufferColumns_ = info.dwSize.X;
}

void WindowsTerminal::writeRun(int row, int first, int last, const Cell* cells) {
  CHAR_INFO run[kScreenColumns];
  for (int c = first; c <= last; ++c) run[c - first] = consoleCell(cells[c].character, cells[c].attribute);
  COORD size = {static_cast<SHORT>(last - first + 1), 1};
  COORD from = {0, 0};
  SMALL_RECT area = {static_cast<SHORT>(first), static_cast<SHORT>(row), static_cast<SHORT>(last),
                     static_cast<SHORT>(row)};
  WriteConsoleOutputW(handleOf(output_), run, size, from, &area);
  wroteAnything_ = true;
}

// Writes the cells of model rows first-last that differ from what the
// console shows, in runs along each row; a run stops at a cell the program
// never touched, which keeps the text the buffer had there.
void WindowsTerminal::paintRows(const Screen& screen, int first, int last) {
  const int columns = std::min(kScreenColumns, bufferColumns_);
  for (int r = first; r <= last; ++r) {
    if (sameRow(screen.cells[r], shown_[r])) continue;
    const int row = top_ + r;
    if (row >= 0 && row < bufferRows_) {
      const auto& cells = screen.cells[r];
      int c = 0;
      while (c < columns) {
        if (!needsPaint(cells[c], shown_[r][c])) {
          ++c;
          continue;
        }
        int end = c;
        for (int k = c + 1; k < columns && !cells[k].untouched; ++k) {
          if (needsPaint(cells[k], shown_[r][k])) end = k;
        }
        writeRun(row, c, end, cells.data());
        c = end + 1;
      }
    }
    shown_[r] = screen.cells[r];
  }
}

void WindowsTerminal::render() {
  lastWriteNanoseconds_ = nowNanoseconds();
  if (screen_ == nullptr) return;
  const Screen& screen = *screen_;
  InterruptionsHeld held;
  readBufferSize();
  lowestUsedRow_ = screen.lowestUsedRow;
  paintRows(screen, 0, kScreenRows - 1);
  // The cursor stands where the program's cursor stands, as on the PC.
  const int row = top_ + screen.cursorRow;
  const int column = std::min<int>(screen.cursorColumn, bufferColumns_ - 1);
  if (wroteAnything_ && row >= 0 && row < bufferRows_ && (row != cursorRowShown_ || column != cursorColumnShown_)) {
    COORD cursor = {static_cast<SHORT>(column), static_cast<SHORT>(row)};
    SetConsoleCursorPosition(handleOf(output_), cursor);
    cursorRowShown_ = row;
    cursorColumnShown_ = column;
  }
  armFarewell();
}

// Blanks model rows first-last, columns left-right, where the buffer has
// them.
void WindowsTerminal::blankRows(int first, int last, int left, int right, uint8_t attribute) {
  const int from = std::max(top_ + first, 0);
  const int to = std::min(top_ + last, bufferRows_ - 1);
  right = std::min(right, bufferColumns_ - 1);
  if (from > to || left > right) return;
  const int width = right - left + 1;
  std::vector<CHAR_INFO> blanks(static_cast<size_t>(width) * (to - from + 1), consoleCell(' ', attribute));
  COORD size = {static_cast<SHORT>(width), static_cast<SHORT>(to - from + 1)};
  COORD origin = {0, 0};
  SMALL_RECT area = {static_cast<SHORT>(left), static_cast<SHORT>(from), static_cast<SHORT>(right),
                     static_cast<SHORT>(to)};
  WriteConsoleOutputW(handleOf(output_), blanks.data(), size, origin, &area);
}

// ---- scrolling -------------------------------------------------------------

// What the console shows of the model after a scroll of the window.
void WindowsTerminal::shiftShown(int lines, int top, int left, int bottom, int right, uint8_t attribute) {
  const Cell blank{' ', attribute};
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) shown_[r][c] = r + lines <= bottom ? shown_[r + lines][c] : blank;
  }
}

// The console's rows move as the model's do, so that the text they held
// before the program started moves with them. ScrollConsoleScreenBufferW
// is only ever given a destination inside the buffer: some consoles refuse
// one above its first row.
void WindowsTerminal::scroll(const Screen& before, int lines, int top, int left, int bottom, int right,
                             uint8_t attribute) {
  if (output_ == nullptr) return;
  screen_ = &before;
  InterruptionsHeld held;
  readBufferSize();
  // The rows move with what the model holds, not with what was last shown.
  paintRows(before, 0, kScreenRows - 1);
  wroteAnything_ = true;
  const HANDLE console = handleOf(output_);
  const CHAR_INFO fill = consoleCell(' ', attribute);
  const int height = bottom - top + 1;
  if (lines >= height) {
    blankRows(top, bottom, left, right, attribute);
    shiftShown(height, top, left, bottom, right, attribute);
    return;
  }
  const int modelBottom = std::min(top_ + bottom, bufferRows_ - 1);
  if (top == 0 && bottom == kScreenRows - 1 && left == 0 && right == kScreenColumns - 1) {
    // As the console scrolls for a line feed on the window's bottom row:
    // the window moves down over the buffer's next rows, or at the buffer's
    // end its rows move up; either way the console keeps what scrolled
    // away where it keeps such text (the scroll-back of a terminal that a
    // console is drawn on, too). The model's bottom row is then the row
    // the cursor stands on.
    if (top_ + bottom == modelBottom && modelBottom >= 0) {
      COORD bottomRow = {0, static_cast<SHORT>(modelBottom)};
      const std::wstring feeds(static_cast<size_t>(lines), L'\n');
      DWORD written = 0;
      CONSOLE_SCREEN_BUFFER_INFO after;
      if (SetConsoleCursorPosition(console, bottomRow) &&
          WriteConsoleW(console, feeds.data(), static_cast<DWORD>(feeds.size()), &written, nullptr) &&
          written == feeds.size() && GetConsoleScreenBufferInfo(console, &after)) {
        top_ = after.dwCursorPosition.Y - (kScreenRows - 1);
        cursorRowShown_ = after.dwCursorPosition.Y;
        cursorColumnShown_ = after.dwCursorPosition.X;
        readBufferSize();
        shiftShown(lines, top, left, bottom, right, attribute);
        // The rows that came in take the program's attribute, not the
        // console's.
        blankRows(kScreenRows - lines, kScreenRows - 1, 0, bufferColumns_ - 1, attribute);
        return;
      }
    }
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Rows below the window in the buffer: the window moves down over them,
    // and the rows above stay in the buffer, as a terminal's history.
    if (modelBottom + lines <= bufferRows_ - 1 && GetConsoleScreenBufferInfo(console, &info)) {
      const int windowHeight = info.srWindow.Bottom - info.srWindow.Top + 1;
      const int windowBottom = modelBottom + lines;
      SMALL_RECT window = {info.srWindow.Left, static_cast<SHORT>(std::max(windowBottom - windowHeight + 1, 0)),
                           info.srWindow.Right, static_cast<SHORT>(windowBottom)};
      if (SetConsoleWindowInfo(console, TRUE, &window)) {
        top_ += lines;
        shiftShown(lines, top, left, bottom, right, attribute);
        blankRows(kScreenRows - lines, kScreenRows - 1, 0, bufferColumns_ - 1, attribute);
        return;
      }
    }
    // Otherwise every row of the buffer down to the model's bottom moves
    // up, those above the model too, as on a terminal's last row.
    if (modelBottom >= lines) {
      SMALL_RECT source = {0, static_cast<SHORT>(lines), static_cast<SHORT>(bufferColumns_ - 1),
                           static_cast<SHORT>(modelBottom)};
      COORD destination = {0, 0};
      ScrollConsoleScreenBufferW(console, &source, nullptr, destination, &fill);
    } else {
      blankRows(-top_, modelBottom - top_, 0, bufferColumns_ - 1, attribute);
    }
  } else {
    // Within the window: the part of it that the buffer has moves up, the
    // rows below it come in blank.
    const int first = std::max(top_ + top, 0);
    const int lastColumn = std::min(right, bufferColumns_ - 1);
    if (first + lines <= modelBottom && left <= lastColumn) {
      SMALL_RECT source = {static_cast<SHORT>(left), static_cast<SHORT>(first + lines), static_cast<SHORT>(lastColumn),
                           static_cast<SHORT>(modelBottom)};
      SMALL_RECT clip = {static_cast<SHORT>(left), static_cast<SHORT>(first), static_cast<SHORT>(lastColumn),
                         static_cast<SHORT>(modelBottom)};
      COORD destination = {static_cast<SHORT>(left), static_cast<SHORT>(first)};
      ScrollConsoleScreenBufferW(console, &source, &clip, destination, &fill);
    } else {
      blankRows(top, bottom, left, right, attribute);
    }
  }
  shiftShown(lines, top, left, bottom, right, attribute);
}

// ---- the end ---------------------------------------------------------------

// The buffer row below the program's lowest output; bufferRows_ when that
// is the last row, so that the rows must move up one.
int WindowsTerminal::parkingRow() const {
  int below = top_ + lowestUsedRow_ + 1;
  return below < 0 ? 0 : below;
}

// Where an interruption leaves the cursor: where finish() would.
void WindowsTerminal::armFarewell() {
  if (lowestUsedRow_ < 0) return;
  int row = parkingRow();
  if (row == armedParkingRow_) return;
  armedParkingRow_ = row;
  bool lineFeed = row >= bufferRows_;
  armParking(handleOf(output_), lineFeed ? bufferRows_ - 1 : row, lineFeed);
}

int WindowsTerminal::waitKey() {
  flush();
  return keys_.waitKey();
}

void WindowsTerminal::finish() {
  if (output_ != nullptr && !finished_) {
    finished_ = true;
    render();
    if (lowestUsedRow_ >= 0) {
      InterruptionsHeld held;
      const HANDLE console = handleOf(output_);
      int row = parkingRow();
      if (row >= bufferRows_) {
        COORD last = {0, static_cast<SHORT>(bufferRows_ - 1)};
        SetConsoleCursorPosition(console, last);
        DWORD written = 0;
        WriteConsoleW(console, L"\n", 1, &written, nullptr);
        // The rows moved up one: the model now stands a row higher, should
        // the program go on drawing.
        --top_;
      } else {
        COORD below = {0, static_cast<SHORT>(row)};
        SetConsoleCursorPosition(console, below);
      }
    }
    armParking(nullptr, 0, false);
    armedParkingRow_ = -1;
    cursorRowShown_ = cursorColumnShown_ = -1;
  }
  keys_.finish();
}

void WindowsTerminal::resume() {
  finished_ = false;
  // The cursor was parked.
  cursorRowShown_ = cursorColumnShown_ = -1;
}

}  // namespace rollfwd
