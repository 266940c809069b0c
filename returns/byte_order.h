// Little-endian fields of return files, in one place.
#pragma once

#include <cstdint>

namespace rollfwd {

inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline int32_t getI32(const uint8_t* p) {
  // Widening to unsigned comes before the shift, as an int cannot hold a top byte of 0x80 or more
  // shifted by 24. FF FF FF FF reads as -1.
  uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}

inline void putI32(uint8_t* p, int32_t value) {
  // Unsigned shifts give the two's complement bytes: -2 is stored as FE FF FF FF.
  uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace rollfwd
