// Small helpers for NUL-terminated 8-bit text.
#pragma once

#include <cstring>

namespace rollfwd {

// Removes trailing blanks (0x20 only) in place.
inline void trimRight(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

// Appends `text` to the `length` characters at `out`, cut where `size`
// bytes are full with the NUL, as snprintf cuts; gives the new length.
// `length` is less than `size`.
inline size_t appendText(char* out, size_t size, size_t length, const char* text) {
  size_t n = std::strlen(text);
  if (n > size - 1 - length) n = size - 1 - length;
  std::memcpy(out + length, text, n);
  out[length + n] = '\0';
  return length + n;
}

}  // namespace rollfwd
