// Code page 437, the PC's 8-bit character set, as Unicode text: the screen
// presenter shows cells with it and the tools decode return text with it.
#pragma once

#include <cstdint>
#include <string>

namespace rollfwd {

// The UTF-8 text of the glyph the PC screen shows for a code page 437 byte
// (control codes included; 0x00 is a blank, 0xFF a no-break space).
const char* cp437Glyph(uint8_t character);
// The same glyph as a Unicode code point (all of them lie in the Basic
// Multilingual Plane).
uint16_t cp437CodePoint(uint8_t character);
// The code page 437 byte of a typed Unicode character: ASCII as it is
// (control codes included), any other character by its glyph; -1 when the
// code page has no such character.
int cp437FromCodePoint(uint32_t codePoint);

// DOS's upper case of a code page 437 byte, as its country table for the
// code page gives it: the ASCII letters, and the accented letters whose
// capital the code page holds (\x81 u-umlaut becomes \x9A, \x82 e-acute
// \x90, and so on). Every other byte stays, letters without a capital in
// the code page (a-grave, sharp s, ...) among them.
char cp437Upper(char character);
// The lower case of a capital cp437Upper makes; every other byte stays.
char cp437Lower(char character);

// Appends a line as a log shows it: control characters (below 0x20, and
// 0x7F) as their glyphs in UTF-8, so that a terminal showing the log obeys
// none; every other byte as it is.
void appendLogText(std::string& out, const char* text);
// True when appendLogText would change something of the text.
bool hasControlCharacter(const char* text);

}  // namespace rollfwd
