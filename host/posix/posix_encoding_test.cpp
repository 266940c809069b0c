/*
 * Checks the conversion between host text and code page 437 both ways, passing the encoding
 * explicitly so that the locale of the test run has no effect.
 */
#include "host/posix/posix_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace rollfwd {
namespace {

TEST(HostEncoding, Utf8IsReadIntoCodePage437AndWhatItCannotSpellIsMarked) {
  struct Case {
    std::string host;
    bool whole;
    // One '?' stands for each refused step: the surrogate's three bytes are refused one at a time
    // and give three, while the well-formed F0 9F 98 80 is passed whole and gives one.
    std::string text;
  } cases[] = {
      {"SMITH.R92", true, "SMITH.R92"},
      {"müller.R92", true, "m\x81ller.R92"},
      {"CAFÉ Åse peña ß", true, "CAF\x90 \x8Fse pe\xA4" "a \xE1"},
      {"│┌■\u00A0", true, "\xB3\xDA\xFE\xFF"},
      {"\x1b\t", true, "\x1b\t"},          // ASCII control codes are themselves
      {"m€ller", false, "m?ller"},         // not in the code page
      {"m\xFFller", false, "m?ller"},      // no UTF-8
      {"\xC3", false, "?"},                // cut short
      {"\xC0\xAF", false, "??"},           // an overlong slash
      {"\xED\xA0\x80", false, "???"},      // a surrogate
      {"¶§", false, "??"},                 // glyphs of control codes
      {"a\xF0\x9F\x98\x80z", false, "a?z"},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(readHostText(c.host, text, HostEncoding::kUtf8), c.whole) << c.host;
    EXPECT_EQ(text, c.text) << c.host;
  }
}

TEST(HostEncoding, CodePage437IsWrittenAsUtf8AndBytesStayUnderOtherLocales) {
  std::string host;
  writeHostText("M\x9ALLER.R93 \xE1\xB3\xFF", host, HostEncoding::kUtf8);
  EXPECT_EQ(host, "MÜLLER.R93 ß│\u00A0");
  writeHostText("M\x9ALLER.R93", host, HostEncoding::kBytes);
  EXPECT_EQ(host, "M\x9ALLER.R93");
  std::string text;
  // Under kBytes nothing is decoded, so even FF, which no UTF-8 holds, counts as read whole.
  EXPECT_TRUE(readHostText("m\xC3\xBC\xFF", text, HostEncoding::kBytes));
  EXPECT_EQ(text, "m\xC3\xBC\xFF");
}

}  // namespace
}  // namespace rollfwd
