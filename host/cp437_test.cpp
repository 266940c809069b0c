#include "host/cp437.h"

#include <gtest/gtest.h>

namespace rollfwd {
namespace {

TEST(Cp437Glyph, ShowsThePcGlyphsIncludingControlCodes) {
  struct Case {
    uint8_t code;
    const char* glyph;
  } cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x0A, "◙"}, {0x0D, "♪"}, {0x1A, "→"}, {0x1B, "←"},
      {0x1F, "▼"}, {0x20, " "}, {'A', "A"}, {0x7F, "⌂"},  {0x81, "ü"}, {0x9E, "₧"}, {0xB3, "│"},
      {0xC4, "─"}, {0xDA, "┌"}, {0xD9, "┘"}, {0xE1, "ß"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_STREQ(cp437Glyph(c.code), c.glyph) << int(c.code);
}

}  // namespace
}  // namespace rollfwd
