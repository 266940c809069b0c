#include "returns/tax_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "returns/byte_order.h"
#include "returns/record_format.h"

namespace rollfwd {
namespace {

// A data record of line 5 with attribute byte `attribute` and `value` as its
// value bytes.
std::vector<uint8_t> dataRecord(uint8_t attribute, const std::string& value) {
  std::vector<uint8_t> record(kValueOffset + value.size());
  putU16(record.data(), static_cast<uint16_t>(record.size()));
  record[kLengthFieldSize] = kDataType;
  putU16(record.data() + kLineNumberOffset, 5);
  record[kAttributeOffset] = attribute;
  for (size_t i = 0; i < value.size(); ++i) record[kValueOffset + i] = static_cast<uint8_t>(value[i]);
  return record;
}

// Every conversion kind on the records it meets: the box kinds move the
// attribute by the step between them and set the value's first byte; 'A'
// cuts ten characters and ends the text with a NUL, or refuses a record too
// short to lose them; '0' changes nothing.
TEST(ConversionKindTest, EachKindChangesItsRecordAsTheNewYearHasIt) {
  struct Case {
    char kind;
    uint8_t attribute;
    std::string value;
    uint16_t length;  // 0: refused
    uint8_t attributeAfter;
    std::string valueAfter;
  } cases[] = {
      {'X', 3, "Y", 8, 10, "X"},
      {'X', 3, "N", 8, 10, " "},
      {'X', 3, "", 7, 10, ""},
      {'Y', 10, "X", 8, 3, "Y"},
      {'Y', 10, "", 7, 3, ""},
      {'N', 10, " ", 8, 3, "N"},
      {'A', 1, std::string("TWENTY CHARACTERS OK") + '\0', 18, 1, std::string("TWENTY CHA") + '\0'},
      // The shortest record 'A' takes, and one byte shorter.
      {'A', 1, std::string("TEN CHARS!") + '\0', 8, 1, std::string(1, '\0')},
      {'A', 1, std::string("NINE CHRS") + '\0', 0, 1, ""},
      {'0', 4, "KEPT", 11, 4, "KEPT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.kind) + " on \"" + c.value + "\"");
    std::vector<uint8_t> record = dataRecord(c.attribute, c.value);
    const uint16_t length = applyConversionKind(c.kind, record.data(), static_cast<uint16_t>(record.size()));
    EXPECT_EQ(length, c.length);
    if (length == 0) continue;
    EXPECT_EQ(record[kAttributeOffset], c.attributeAfter);
    EXPECT_EQ(std::string(record.begin() + kValueOffset, record.begin() + length), c.valueAfter);
  }
}

}  // namespace
}  // namespace rollfwd
