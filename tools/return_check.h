// Whether rollfwd converts a return file or refuses it as damaged, for
// `retfile check` and `retfile dump`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rollfwd {

struct ReturnVerdict {
  bool converts = false;
  std::string why;  // when refused: the record and offset, and what is wrong
};

// Converts the bytes in memory as a run at level 2 does, so the verdict is
// the converter's own; the reason comes from the readers' rules.
ReturnVerdict checkReturn(const std::vector<uint8_t>& bytes);

}  // namespace rollfwd
