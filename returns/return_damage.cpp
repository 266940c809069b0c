/*
 * Puts the damage of a return file into words, an empty string standing for none. firstDamage
 * checks the header, then walks record by record, asking recordDamage about each one before it
 * uses that record's type or length, and puts the record's number and offset in front of the first
 * complaint.
 */
#include "returns/return_damage.h"

#include "returns/byte_order.h"
#include "returns/form_directory.h"
#include "returns/record_format.h"

namespace rollfwd {

std::string headerDamage(const uint8_t* bytes, size_t size) {
  if (size < kHeaderRecordSize) return "shorter than a header";
  if (getU16(bytes) != kHeaderRecordSize || bytes[kLengthFieldSize] != kHeaderType) return "not a header record";
  return "";
}

// The offset must be below size, as the subtraction is unsigned; the loop in firstDamage sees to
// that.
std::string recordDamage(const uint8_t* bytes, size_t size, size_t at) {
  const size_t left = size - at;
  const uint8_t* p = bytes + at;
  if (left < kLengthFieldSize) return "a stray byte where a length field would start";
  const size_t length = getU16(p);
  if (length <= kLengthFieldSize) return "length field " + std::to_string(length) + " below 3";
  if (length > left) return "record of " + std::to_string(length) + " bytes cut short at " + std::to_string(left);
  // The type byte can be read only now: the length is at least 3 and no more than the bytes left.
  const uint8_t type = p[kLengthFieldSize];
  if (type == kFormType && length < kFormRecordSize) return "form record shorter than 41 bytes";
  if (type == kDataType && length < kDataRecordMinSize) return "data record shorter than 7 bytes";
  if (length - kLengthFieldSize > kRecordBufferSize) return "body over 200 bytes";
  return "";
}

std::string firstDamage(const uint8_t* bytes, size_t size) {
  if (size == 0) return "the file is empty";
  auto at = [](size_t number, size_t offset) {
    return "record " + std::to_string(number) + " at offset " + std::to_string(offset) + ": ";
  };
  if (std::string damage = headerDamage(bytes, size); !damage.empty()) return at(1, 0) + damage;
  size_t number = 1;
  size_t forms = 0;
  for (size_t offset = kHeaderRecordSize; offset < size;) {
    ++number;
    if (std::string damage = recordDamage(bytes, size, offset); !damage.empty()) return at(number, offset) + damage;
    const uint8_t type = bytes[offset + kLengthFieldSize];
    // Only form records raise the count, so with room for 100 the 101st is reported.
    if (type == kFormType && ++forms > kDirectoryCapacity) {
      return at(number, offset) + "form " + std::to_string(forms) + ", more than a return holds (" +
             std::to_string(kDirectoryCapacity) + ")";
    }
    // What follows the end record, such as the trailer, is not framed.
    if (type == kEndType) break;
    // A record that passed counts at least 3 bytes, so the walk moves forward and cannot step past
    // size.
    offset += getU16(bytes + offset);
  }
  return "";
}

}  // namespace rollfwd
