/*
 * Builds the table of what a terminal is sent for each code page 437 byte. In a UTF-8 locale that
 * is the byte's glyph; otherwise it is one character, plain ASCII or taken from the terminal's own
 * line-drawing set. That set is read first from the terminfo entry and handed to the table's
 * builder, where an empty one means ASCII throughout.
 */
#include "host/posix/posix_terminal_glyphs.h"

#include <curses.h>
#include <term.h>

#include <cstring>

#include "host/cp437.h"

namespace rollfwd {

LineDrawing terminalLineDrawing(int fd) {
  LineDrawing set;
  int error = 0;
  // Given somewhere to put the error, setupterm returns on an unknown terminal instead of ending
  // the program.
  if (::setupterm(nullptr, fd, &error) != OK) return set;
  auto capability = [](const char* name) {
    char* text = ::tigetstr(const_cast<char*>(name));
    // tigetstr gives null for an absent capability and -1 for a name that is no string capability.
    // The text is copied because del_curterm frees the entry it lies in.
    return text != nullptr && text != reinterpret_cast<char*>(-1) ? std::string(text) : std::string();
  };
  set.enter = capability("smacs");
  set.leave = capability("rmacs");
  set.pairs = capability("acsc");
  set.start = capability("enacs");
  // All or nothing: entering the set without a way to leave it would garble later text. Only
  // `start` may be empty.
  if (set.enter.empty() || set.leave.empty() || set.pairs.empty()) set = LineDrawing();
  ::del_curterm(cur_term);
  return set;
}

namespace {

// The code page's box-drawing and shading characters, each with the VT100
// line-drawing character that draws it (double lines as single ones) and
// the ASCII that stands for it without one.
struct BoxGlyph {
  uint8_t byte;
  char vt100;
  char ascii;
};
constexpr BoxGlyph kBoxGlyphs[] = {
    {0xB3, 'x', '|'}, {0xBA, 'x', '|'}, {0xC4, 'q', '-'}, {0xCD, 'q', '-'}, {0xDA, 'l', '+'}, {0xC9, 'l', '+'},
    {0xD5, 'l', '+'}, {0xD6, 'l', '+'}, {0xBF, 'k', '+'}, {0xBB, 'k', '+'}, {0xB8, 'k', '+'}, {0xB7, 'k', '+'},
    {0xC0, 'm', '+'}, {0xC8, 'm', '+'}, {0xD4, 'm', '+'}, {0xD3, 'm', '+'}, {0xD9, 'j', '+'}, {0xBC, 'j', '+'},
    {0xBE, 'j', '+'}, {0xBD, 'j', '+'}, {0xC3, 't', '+'}, {0xCC, 't', '+'}, {0xC6, 't', '+'}, {0xC7, 't', '+'},
    {0xB4, 'u', '+'}, {0xB9, 'u', '+'}, {0xB5, 'u', '+'}, {0xB6, 'u', '+'}, {0xC2, 'w', '+'}, {0xCB, 'w', '+'},
    {0xD1, 'w', '+'}, {0xD2, 'w', '+'}, {0xC1, 'v', '+'}, {0xCA, 'v', '+'}, {0xCF, 'v', '+'}, {0xD0, 'v', '+'},
    {0xC5, 'n', '+'}, {0xCE, 'n', '+'}, {0xD8, 'n', '+'}, {0xD7, 'n', '+'}, {0xB0, 'a', '#'}, {0xB1, 'a', '#'},
    {0xB2, 'a', '#'}, {0xDB, '0', '#'}, {0xF8, 'f', '?'}, {0xF1, 'g', '?'}, {0xF3, 'y', '?'}, {0xF2, 'z', '?'},
    {0xE3, '{', '?'}, {0x9C, '}', '?'}, {0xF9, '~', '?'}, {0xFA, '~', '?'}, {0x04, '`', '?'},
};

}  // namespace

TerminalGlyphs makeTerminalGlyphs(bool utf8, const LineDrawing& lineDrawing) {
  TerminalGlyphs glyphs;
  if (utf8) {
    for (int i = 0; i < 256; ++i) glyphs.text[i] = cp437Glyph(static_cast<uint8_t>(i));
    return glyphs;
  }
  glyphs.lineDrawing = lineDrawing;
  for (int i = 0; i < 256; ++i) {
    // Blanks as blanks (0x00 and the no-break space 0xFF show as one).
    char c = i >= 0x20 && i < 0x7F ? static_cast<char>(i) : (i == 0 || i == 0xFF ? ' ' : '?');
    glyphs.text[i] = std::string(1, c);
  }
  for (const BoxGlyph& box : kBoxGlyphs) {
    const std::string& pairs = lineDrawing.pairs;
    // `pairs` holds a VT100 character, then the terminal's own, and so on. With "qAxB", 0xB3 ('x')
    // stops at 2 and is sent as 'B'; an odd last character is never matched.
    size_t at = 0;
    while (at + 1 < pairs.size() && pairs[at] != box.vt100) at += 2;
    if (at + 1 < pairs.size()) {
      glyphs.text[box.byte] = std::string(1, pairs[at + 1]);
      // Tells paintCell to switch to the line-drawing set before sending this byte.
      glyphs.drawn[box.byte] = true;
    } else {
      glyphs.text[box.byte] = std::string(1, box.ascii);
    }
  }
  return glyphs;
}

}  // namespace rollfwd
