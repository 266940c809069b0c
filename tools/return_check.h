// Whether rollfwd converts a return file or refuses it as damaged, for
// `retfile check` and `retfile dump`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "returns/conversion_tables.h"
#include "returns/convert_return.h"

namespace rollfwd {

// Converts the bytes of an old return in memory, as a run at `level` does,
// and gives how it ended and the new return's bytes (none when nothing was
// written); `observer`, when given, hears every decision.
ConversionResult convertInMemory(const std::vector<uint8_t>& old, ConversionLevel level,
                                 std::vector<uint8_t>& converted, CarryObserver* observer = nullptr);

struct ReturnVerdict {
  bool converts = false;
  std::string why;  // when refused: the record and offset, and what is wrong
};

// Converts the bytes in memory as a run at level 2 does, so the verdict is
// the converter's own; the reason comes from the readers' rules.
ReturnVerdict checkReturn(const std::vector<uint8_t>& bytes);

}  // namespace rollfwd
