#include "host/posix/posix_terminal.h"

// Divisions, in order:
//   the terminal opened     the controlling terminal, the farewell an interrupt writes
//   the log and the cursor  line mode's log, the cursor report
//   painting                the model's changed cells, scrolling, writing out
//   keys and the end        waits handed to posix_keys.h, finish and resume

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/cp437.h"
#include "host/posix/posix_encoding.h"
#include "host/posix/posix_interruption.h"

namespace rollfwd {
namespace {

// PC colour numbers (blue is 1, red is 4) to ANSI colour numbers.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Both colours are always sent, black as black: what the PC shows grey on
// black shows so on a light terminal too, never in the terminal's own
// colours (bright white on its white, say).
void appendAttribute(std::string& out, uint8_t attribute) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  char code[24];
  std::snprintf(code, sizeof code, "\x1b[0;%d;4%d", (foreground < 8 ? 30 : 90) + kAnsiColour[foreground & 7],
                kAnsiColour[background]);
  out += code;
  if (attribute & 0x80) out += ";5";
  out.push_back('m');
}

int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kProgressInterval = 50'000'000;  // 50 ms
constexpr int kCursorReportWait = 200;             // ms

bool sameRow(const std::array<Cell, kScreenColumns>& a, const std::array<Cell, kScreenColumns>& b) {
  return std::memcmp(a.data(), b.data(), sizeof(Cell) * kScreenColumns) == 0;
}

bool sameCell(const Cell& a, const Cell& b) {
  return a.character == b.character && a.attribute == b.attribute && a.untouched == b.untouched;
}

// False when a write failed; a descriptor that is non-blocking and full
// for now is waited for.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd ready = {fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// ---- the terminal opened ----

PosixTerminal::PosixTerminal() {
  // The one test for a screen: a controlling terminal can be opened.
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && !::isatty(fd)) {
    ::close(fd);
    fd = -1;
  }
  tty_ = fd;
  struct winsize size;
  if (tty_ >= 0 && ::ioctl(tty_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
  }
  if (tty_ >= 0) {
    const bool utf8 = hostEncoding() == HostEncoding::kUtf8;
    glyphs_ = makeTerminalGlyphs(utf8, utf8 ? LineDrawing() : terminalLineDrawing(tty_));
  }
  output_.reserve(64 * 1024);
  armFarewell();
  keys_.start();
}

// What an interrupt writes to the terminal: a cancel for any control
// sequence cut short, plain colours, and the cursor below the program's
// lowest row, where finish() would have put it.
void PosixTerminal::armFarewell() {
  if (tty_ < 0) return;
  char text[64];
  int below = parkingRow();
  if (lowestUsedRow_ < 0) {
    std::snprintf(text, sizeof text, "\x18\x1b[0m\r\n");
  } else if (below >= rows_) {
    std::snprintf(text, sizeof text, "\x18\x1b[0m\x1b[%d;1H\n", rows_);
  } else {
    std::snprintf(text, sizeof text, "\x18\x1b[0m\x1b[%d;1H", below + 1);
  }
  // The ordinary character set too, after the cancel, should the
  // line-drawing set be on.
  std::string farewell = text;
  farewell.insert(1, glyphs_.lineDrawing.leave);
  if (farewell_ == farewell) return;
  farewell_ = farewell;
  armTerminalFarewell(tty_, farewell_.c_str());
}

// The terminal row below the program's lowest output; rows_ when that is
// the bottom row, so that one line must be scrolled.
int PosixTerminal::parkingRow() const {
  int below = lowestUsedRow_ + 1 + rows_ - kScreenRows;
  return below < 0 ? 0 : below;
}

PosixTerminal::~PosixTerminal() {
  finish();
  armTerminalFarewell(-1, nullptr);
  if (tty_ >= 0) ::close(tty_);
}

bool PosixTerminal::hasScreen() { return tty_ >= 0; }

// ---- the log and the cursor ----

int PosixTerminal::cursorRow() {
  if (tty_ < 0) return kScreenRows - 1;
  flush();
  struct winsize size;
  if (::ioctl(tty_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) rows_ = size.ws_row;
  struct termios saved, quiet;
  if (::tcgetattr(tty_, &saved) != 0) return kScreenRows - 1;
  quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  ::tcsetattr(tty_, TCSANOW, &quiet);
  writeAll(tty_, "\x1b[6n", 4);
  std::string reply;
  int row = -1;
  int64_t deadline = nowNanoseconds() + int64_t{kCursorReportWait} * 1'000'000;
  for (;;) {
    int64_t left = (deadline - nowNanoseconds()) / 1'000'000;
    int byte = left > 0 ? readByteWithin(tty_, static_cast<int>(left)) : -1;
    if (byte < 0) break;
    reply.push_back(static_cast<char>(byte));
    if (byte != 'R') continue;
    size_t start = reply.rfind("\x1b[");
    int r, c;
    if (start != std::string::npos && std::sscanf(reply.c_str() + start, "\x1b[%d;%dR", &r, &c) == 2) {
      row = r - 1;
      reply.erase(start);
      break;
    }
  }
  ::tcsetattr(tty_, TCSANOW, &saved);
  // Keys typed ahead of the report still answer the next waits.
  if (::isatty(0)) keys_.keepTypedAhead(reply);
  if (row < 0) return kScreenRows - 1;
  int modelRow = row - (rows_ - kScreenRows);
  return modelRow < 0 ? 0 : (modelRow > kScreenRows - 1 ? kScreenRows - 1 : modelRow);
}

void PosixTerminal::logLine(const char* text) {
  if (tty_ >= 0 || logBroken_) return;
  // The line and its newline in one write; the console's lines fit the
  // buffer, so only a longer one, or one with a control character to show,
  // takes the heap.
  char buffer[512];
  size_t length = std::strlen(text);
  const bool ascii = isAsciiText(std::string_view(text, length));
  if (length < sizeof buffer && !hasControlCharacter(text) && ascii) {
    std::memcpy(buffer, text, length);
    buffer[length] = '\n';
    if (!writeAll(2, buffer, length + 1)) logBroken_ = true;
    return;
  }
  // Letters beyond ASCII in the host's encoding, as its names are.
  std::string hostText;
  if (!ascii) writeHostText(std::string_view(text, length), hostText);
  std::string line;
  line.reserve(length + 1);
  appendLogText(line, ascii ? text : hostText.c_str());
  line.push_back('\n');
  if (!writeAll(2, line.data(), line.size())) logBroken_ = true;
}

// ---- painting ----

void PosixTerminal::present(const Screen& screen) {
  if (tty_ < 0) return;
  screen_ = &screen;
  if (nowNanoseconds() - lastWriteNanoseconds_ >= kProgressInterval) {
    render();
    writeOut();
  }
}

void PosixTerminal::flush() {
  if (tty_ < 0) return;
  render();
  writeOut();
}

void PosixTerminal::beep() {
  if (tty_ >= 0) output_.push_back('\a');
}

void PosixTerminal::moveTo(int terminalRow, int column) {
  if (terminalRow == cursorRowShown_ && column == cursorColumnShown_) return;
  char code[32];
  std::snprintf(code, sizeof code, "\x1b[%d;%dH", terminalRow + 1, column + 1);
  output_ += code;
  cursorRowShown_ = terminalRow;
  cursorColumnShown_ = column;
}

void PosixTerminal::setAttribute(uint8_t attribute) {
  if (attribute == attributeShown_) return;
  appendAttribute(output_, attribute);
  attributeShown_ = attribute;
}

void PosixTerminal::paintCell(int terminalRow, int column, const Cell& cell) {
  moveTo(terminalRow, column);
  setAttribute(cell.attribute);
  const bool drawn = glyphs_.drawn[cell.character];
  if (drawn != lineDrawingShown_) {
    if (drawn && !lineDrawingStarted_) {
      output_ += glyphs_.lineDrawing.start;
      lineDrawingStarted_ = true;
    }
    output_ += drawn ? glyphs_.lineDrawing.enter : glyphs_.lineDrawing.leave;
    lineDrawingShown_ = drawn;
  }
  output_ += glyphs_.text[cell.character];
  // Past the last column the terminal waits to wrap: position anew.
  cursorColumnShown_ = column + 1 < columns_ ? column + 1 : -1;
  wroteAnything_ = true;
}

void PosixTerminal::followSize() {
  struct winsize size;
  if (::ioctl(tty_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  if (size.ws_row == rows_ && size.ws_col == columns_) return;
  rows_ = size.ws_row;
  columns_ = size.ws_col;
  // The terminal has moved its rows in its own way: every cell the program
  // wrote is painted again where the model now stands.
  shown_ = untouchedCells();
  cursorRowShown_ = cursorColumnShown_ = -1;
}

// Sends the cells of model rows first-last that differ from what the
// terminal shows. Model row r stands on terminal row r + offset: the bottom
// rows of a taller terminal, and only the bottom rows of the model on a
// shorter one. A cell the program never touched is left as the terminal
// shows it.
void PosixTerminal::paintRows(const Screen& screen, int first, int last) {
  const int offset = rows_ - kScreenRows;
  const int firstShown = offset < 0 ? -offset : 0;
  const int columnsShown = columns_ < kScreenColumns ? columns_ : kScreenColumns;
  for (int r = first; r <= last; ++r) {
    if (sameRow(screen.cells[r], shown_[r])) continue;
    if (r >= firstShown) {
      for (int c = 0; c < columnsShown; ++c) {
        const Cell& cell = screen.cells[r][c];
        if (!sameCell(cell, shown_[r][c])) paintCell(r + offset, c, cell);
      }
    }
    shown_[r] = screen.cells[r];
  }
}

void PosixTerminal::render() {
  if (screen_ == nullptr) return;
  const Screen& screen = *screen_;
  followSize();
  lowestUsedRow_ = screen.lowestUsedRow;
  paintRows(screen, 0, kScreenRows - 1);
  // The cursor stands where the program's cursor stands, as on the PC.
  const int offset = rows_ - kScreenRows;
  if (wroteAnything_ && screen.cursorRow + offset >= 0 && screen.cursorRow < kScreenRows) {
    int column = screen.cursorColumn < columns_ ? screen.cursorColumn : columns_ - 1;
    moveTo(screen.cursorRow + offset, column);
  }
  armFarewell();
}

// The terminal's rows move as the model's do, so that the text they held
// before the program started moves with them. A full-width scroll of the
// whole screen is sent as line feeds at the bottom: the top rows go into
// the terminal's history (and on a taller terminal the rows above the
// model move up with them). Other full-width windows scroll within a
// scrolling region. A narrower window cannot be moved on a terminal without
// side margins: its cells are painted from the model instead.
void PosixTerminal::scroll(const Screen& before, int lines, int top, int left, int bottom, int right,
                           uint8_t attribute) {
  if (tty_ < 0) return;
  screen_ = &before;
  if (left != 0 || right != kScreenColumns - 1) return;
  followSize();
  const int offset = rows_ - kScreenRows;
  const int height = bottom - top + 1;
  const Cell blank{' ', attribute};
  wroteAnything_ = true;
  if (lines >= height) {
    // Blanking: the window's rows are erased whole, in the new attribute.
    setAttribute(attribute);
    for (int r = top; r <= bottom; ++r) {
      if (r + offset < 0) continue;
      moveTo(r + offset, 0);
      output_ += "\x1b[2K";
    }
    for (int r = top; r <= bottom; ++r) shown_[r].fill(blank);
    return;
  }
  if (top == 0 && bottom == kScreenRows - 1) {
    // What leaves the top is kept in the history as the model showed it.
    paintRows(before, 0, lines - 1);
    setAttribute(attribute);
    moveTo(rows_ - 1, 0);
    output_.append(static_cast<size_t>(lines), '\n');
  } else if (bottom + offset >= 0) {
    int from = top + offset < 0 ? 0 : top + offset;
    char code[48];
    setAttribute(attribute);
    std::snprintf(code, sizeof code, "\x1b[%d;%dr\x1b[%dS\x1b[r", from + 1, bottom + offset + 1, lines);
    output_ += code;
    // Setting the region homes the cursor.
    cursorRowShown_ = 0;
    cursorColumnShown_ = 0;
  }
  for (int r = top; r <= bottom; ++r) {
    if (r + lines <= bottom) {
      shown_[r] = shown_[r + lines];
    } else {
      shown_[r].fill(blank);
    }
  }
}

void PosixTerminal::writeOut() {
  lastWriteNanoseconds_ = nowNanoseconds();
  if (output_.empty()) return;
  // Every write ends in the ordinary character set, for whatever the
  // terminal shows next.
  if (lineDrawingShown_) {
    output_ += glyphs_.lineDrawing.leave;
    lineDrawingShown_ = false;
  }
  writeAll(tty_, output_.data(), output_.size());
  output_.clear();
}

// ---- keys and the end ----

int PosixTerminal::waitKey() {
  flush();
  return keys_.waitKey();
}

void PosixTerminal::finish() {
  if (tty_ >= 0 && !finished_) {
    finished_ = true;
    render();
    // Plain colours before the cursor moves on: a line feed that scrolls
    // paints the new row, where the shell's prompt lands, in the colours
    // then set.
    if (wroteAnything_) output_ += "\x1b[0m";
    if (lowestUsedRow_ >= 0) {
      int below = parkingRow();
      if (below >= rows_) {
        moveTo(rows_ - 1, 0);
        output_.push_back('\n');
        // The rows moved up one: known, should the program go on drawing.
        for (int r = 0; r + 1 < kScreenRows; ++r) shown_[r] = shown_[r + 1];
        shown_[kScreenRows - 1] = untouchedCells()[0];
      } else {
        moveTo(below, 0);
      }
    }
    writeOut();
    armTerminalFarewell(-1, nullptr);
    farewell_.clear();
  }
  keys_.finish();
}

void PosixTerminal::resume() {
  finished_ = false;
  // The cursor was parked and the colours reset.
  cursorRowShown_ = -1;
  cursorColumnShown_ = -1;
  attributeShown_ = -1;
}

}  // namespace rollfwd
