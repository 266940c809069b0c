// What every new-year return the converter leaves on disk must be, whatever
// the old return held: the 41-byte header stamped "ROLLFWD1", records that
// frame correctly (form records of 41 bytes, data records of 7 or more),
// every data record's link naming a form record of the file, the end record,
// and then exactly the 10694 zero bytes of the new trailer. Shared by the
// conversion fuzz target and the truncation and fault tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "returns/byte_order.h"
#include "returns/record_format.h"

namespace rollfwd {

// Empty when `bytes` is a well-formed new return; otherwise what is wrong.
inline std::string newReturnFault(const std::vector<uint8_t>& bytes) {
  const size_t size = bytes.size();
  if (size < kHeaderRecordSize) return "shorter than a header record";
  const uint8_t* p = bytes.data();
  if (p[kLengthFieldSize] != kHeaderType) return "no header record";
  if (std::memcmp(p + kCreatorStampOffset, kCreatorStamp, kCreatorStampSize) != 0) return "no creator stamp";

  size_t forms = 0;
  std::vector<std::pair<size_t, uint8_t>> links;  // offset of the record, link byte
  size_t at = kHeaderRecordSize;
  for (;;) {
    if (at + kLengthFieldSize > size) return "no end record";
    const size_t length = getU16(p + at);
    if (length < kEndRecordSize || at + length > size) {
      return "record at " + std::to_string(at) + " does not frame (length " + std::to_string(length) + ")";
    }
    const uint8_t type = p[at + kLengthFieldSize];
    if (type == kEndType) {
      if (length != kEndRecordSize) return "end record of length " + std::to_string(length);
      at += length;
      break;
    }
    if (type == kFormType) {
      if (length != kFormRecordSize) return "form record of length " + std::to_string(length);
      ++forms;
    } else if (type == kDataType) {
      if (length < kDataRecordMinSize || length > kMaxWrittenDataRecordSize) {
        return "data record at " + std::to_string(at) + " of length " + std::to_string(length);
      }
      if (forms == 0) return "data record before the first form record";
      links.emplace_back(at, p[at + kLinkOffset]);
    } else {
      return "record of type " + std::to_string(type) + " at " + std::to_string(at);
    }
    at += length;
  }
  if (forms == 0) return "no form record";
  for (const auto& [offset, link] : links) {
    if (link != 0 && link >= forms) {
      return "data record at " + std::to_string(offset) + " links form " + std::to_string(link) + " of " +
             std::to_string(forms);
    }
  }
  if (size - at != kNewTrailerSize) return "trailer of " + std::to_string(size - at) + " bytes";
  for (size_t i = at; i < size; ++i) {
    if (p[i] != 0) return "trailer byte " + std::to_string(i - at) + " is not zero";
  }
  return "";
}

}  // namespace rollfwd
