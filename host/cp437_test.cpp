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

// A typed character becomes the byte whose glyph it is; ASCII, control
// codes included, stays itself.
TEST(Cp437FromCodePoint, GivesTheByteOfEveryGlyphAndNoneForOthers) {
  for (int byte = 1; byte < 256; ++byte) {
    EXPECT_EQ(cp437FromCodePoint(cp437CodePoint(static_cast<uint8_t>(byte))), byte) << byte;
  }
  for (uint32_t ascii = 0; ascii < 0x80; ++ascii) EXPECT_EQ(cp437FromCodePoint(ascii), static_cast<int>(ascii));
  EXPECT_EQ(cp437FromCodePoint(0x00E9), 0x82);  // e acute
  EXPECT_EQ(cp437FromCodePoint(0x20AC), -1);    // the euro sign is not in the code page
  EXPECT_EQ(cp437FromCodePoint(0x1F600), -1);
}

}  // namespace
}  // namespace rollfwd
