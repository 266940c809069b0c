// Code page 437, the PC's 8-bit character set, as Unicode text: the screen
// presenter shows cells with it and the tools decode return text with it.
#pragma once

#include <cstdint>

namespace rollfwd {

// The UTF-8 text of the glyph the PC screen shows for a code page 437 byte
// (control codes included; 0x00 is a blank, 0xFF a no-break space).
const char* cp437Glyph(uint8_t character);

}  // namespace rollfwd
