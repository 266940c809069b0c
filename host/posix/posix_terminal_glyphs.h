// What the terminal is sent for each code page 437 byte, in the character
// set of the locale: UTF-8 glyphs where the locale is UTF-8; otherwise
// ASCII, with the box-drawing characters from the terminal's line-drawing
// set (terminfo's acsc, entered with smacs and left with rmacs) or, on a
// terminal without one, as '+', '-' and '|', and '?' for any other glyph.
#pragma once

#include <array>
#include <string>

namespace rollfwd {

// The terminal's line-drawing set as terminfo describes it; all empty when
// it has none.
struct LineDrawing {
  std::string start;  // enacs: sent once, before the set is first entered
  std::string enter;  // smacs
  std::string leave;  // rmacs
  std::string pairs;  // acsc: a VT100 line-drawing character, then the terminal's
};

// The line-drawing set of the terminal open on `fd`, as $TERM names it.
LineDrawing terminalLineDrawing(int fd);

struct TerminalGlyphs {
  // The text for each byte; `drawn` when it is sent in the line-drawing set.
  std::array<std::string, 256> text;
  std::array<bool, 256> drawn = {};
  LineDrawing lineDrawing;
};

TerminalGlyphs makeTerminalGlyphs(bool utf8, const LineDrawing& lineDrawing);

}  // namespace rollfwd
