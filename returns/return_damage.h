// Where a return file is damaged, and how, in the words that the run's
// report, `retfile check`, `retfile dump` and `retfile carry` all give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rollfwd {

// Why the bytes do not begin with a header record; empty when they do.
std::string headerDamage(const uint8_t* bytes, size_t size);
// Why the bytes at `at` (after the header) cannot be read as a record:
// a stray byte, a length field below 3, a record cut short, a body over
// 200 bytes, a form or data record too short for its fields; empty for a
// sound record.
std::string recordDamage(const uint8_t* bytes, size_t size, size_t at);
// The first damage of a return file: "record N at offset M: " and what is
// wrong (a form past the hundred a return holds among it); empty for a file
// whose records are sound up to its end record.
std::string firstDamage(const uint8_t* bytes, size_t size);

}  // namespace rollfwd
