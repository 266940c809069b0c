// Copying the few bytes of a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rollfwd {

// Copies n bytes. A copy of a length the compiler cannot see becomes a string
// instruction (or a library call) whose start-up costs more than copying a
// short record: up to 256 bytes go in chunks of 16, the last one ending
// where the bytes end (overlapping the chunk before), so nothing past them
// is read or written.
inline void copyBytes(uint8_t* to, const uint8_t* from, size_t n) {
  if (n > 256) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) std::memcpy(to + i, from + i, 16);
    if (i < n) std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

}  // namespace rollfwd
