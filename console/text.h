// Small helpers for NUL-terminated 8-bit text.
#pragma once

#include <cstring>

namespace rollfwd {

// Removes trailing blanks (0x20 only) in place.
inline void trimRight(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

}  // namespace rollfwd
