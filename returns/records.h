// The records of a return file, framed from its bytes in memory, and the
// records of a new return, appended to the bytes being built.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/byte_buffer.h"
#include "host/status.h"
#include "returns/byte_order.h"
#include "returns/record_format.h"

namespace rollfwd {

// The 38-byte descriptor of one form, as carried by form records.
struct FormEntry {
  uint8_t formCode;                    // 0
  uint8_t copy;                        // 1
  uint8_t parentCode;                  // 2: 0 when the form hangs on no form
  uint8_t parentCopy;                  // 3
  uint8_t parentLine;                  // 4
  uint8_t secondParentLine;            // 5
  std::array<uint8_t, 2> shortText;    // 6-7
  std::array<uint8_t, 2> carried8;     // 8-9
  uint8_t nextCopy;                    // 10: index of the next form record of this code
  uint8_t status;                      // 11
  std::array<uint8_t, 20> title;       // 12-31
  std::array<uint8_t, 2> carried32;    // 32-33
  std::array<uint8_t, 2> carried34;    // 34-35, u16
  std::array<uint8_t, 2> carried36;    // 36-37, u16
};
static_assert(sizeof(FormEntry) == kFormEntrySize);

// The entry of the form record at `record` (bytes 3-40).
inline FormEntry formEntryOf(const uint8_t* record) {
  FormEntry entry;
  std::memcpy(&entry, record + kFormEntryOffset, kFormEntrySize);
  return entry;
}
// Writes the entry into bytes 3-40 of a form record.
inline void putFormEntry(uint8_t* record, const FormEntry& entry) {
  std::memcpy(record + kFormEntryOffset, &entry, kFormEntrySize);
}

// Why the bytes at a place cannot be taken as a record.
enum class RecordDamage : uint8_t {
  kNone,
  kStrayByte,        // a single byte where a length field would start
  kLengthBelowThree, // a length field that counts no more than itself
  kCutShort,         // the record runs past the end of the bytes
  kBodyTooLong,      // a body longer than kRecordBufferSize
  kFormTooShort,     // a form record shorter than kFormRecordSize
  kDataTooShort,     // a data record shorter than kDataRecordMinSize
};

// One record as framing found it at `offset`: `length` bytes from `bytes`
// (as many as the bytes hold, for a record cut short), its length field as
// `declared` and its type.
struct FramedRecord {
  const uint8_t* bytes = nullptr;
  size_t offset = 0;
  size_t length = 0;
  uint16_t declared = 0;
  uint8_t type = 0;
  RecordDamage damage = RecordDamage::kNone;
};

// The framing rules: a record whose length field counts more than itself,
// whose body a record buffer holds, which the bytes left hold whole, and
// which, as a form or data record, is long enough for its fields.
inline bool isSoundRecord(uint8_t type, uint16_t declared, size_t left) {
  const size_t least =
      type == kDataType ? kDataRecordMinSize : (type == kFormType ? kFormRecordSize : kLengthFieldSize + 1);
  return declared >= least && declared <= left && declared <= kLengthFieldSize + kRecordBufferSize;
}

// Sorts out what is wrong with bytes that are no sound record, at least a
// length field and a type byte of them left or fewer.
void classifyDamage(FramedRecord& record, size_t left);

// The one framer of return files: the record at `offset` of `size` bytes.
// False at the clean end (no byte left); otherwise the record, with the
// damage that makes it no record (kNone for a sound one). Every reader of
// return files frames with it; each decides what a damage means to it.
// Inline, and a sound record decided in a few compares: every record of
// every return passes through it.
inline bool frameRecord(const uint8_t* bytes, size_t size, size_t offset, FramedRecord& record) {
  if (offset >= size) return false;
  const size_t left = size - offset;
  record.bytes = bytes + offset;
  record.offset = offset;
  if (left > kLengthFieldSize) {
    const uint16_t declared = getU16(record.bytes);
    const uint8_t type = record.bytes[kLengthFieldSize];
    record.declared = declared;
    record.type = type;
    if (isSoundRecord(type, declared, left)) {
      record.length = declared;
      record.damage = RecordDamage::kNone;
      return true;
    }
  }
  classifyDamage(record, left);
  return true;
}

// The records of an old return from the one after its header on, as the
// converter takes them: a stray byte at the end is the end; any other
// damage fails the return.
class RecordReader {
 public:
  RecordReader(const uint8_t* bytes, size_t size, size_t offset) : bytes_(bytes), size_(size), offset_(offset) {}

  // The next record and its length; length 0 at the clean end. kDamaged for
  // bytes that cannot be framed as a record, kOk otherwise.
  StatusCode next(const uint8_t*& record, uint16_t& length) {
    FramedRecord framed;
    if (!frameRecord(bytes_, size_, offset_, framed) || framed.damage == RecordDamage::kStrayByte) {
      offset_ = size_;
      length = 0;
      return StatusCode::kOk;
    }
    if (framed.damage != RecordDamage::kNone) return StatusCode::kDamaged;
    record = framed.bytes;
    length = framed.declared;
    offset_ += framed.length;
    return StatusCode::kOk;
  }
  // Steps over the sound data records from here on, up to the first record
  // that is anything else (left for next()), and says how many: for a
  // reader that has no use for them.
  size_t skipDataRecords() {
    size_t count = 0;
    size_t offset = offset_;
    for (uint16_t length; (length = dataRecordAt(offset)) != 0; offset += length) ++count;
    offset_ = offset;
    return count;
  }
  // Where the reader stands in the bytes.
  size_t offset() const { return offset_; }

 private:
  // The length of the sound data record at `offset`, 0 when there is none.
  uint16_t dataRecordAt(size_t offset) const {
    const size_t left = size_ - offset;
    const uint8_t* at = bytes_ + offset;
    if (left <= kLengthFieldSize || at[kLengthFieldSize] != kDataType) return 0;
    const uint16_t declared = getU16(at);
    return isSoundRecord(kDataType, declared, left) ? declared : 0;
  }

  const uint8_t* bytes_;
  size_t size_;
  size_t offset_;
};

// Appends one whole record (length field included) to a new return.
inline void appendRecord(ByteBuffer& out, const uint8_t* bytes, size_t length) { out.append(bytes, length); }

// Appends the 3-byte end record and the 10694-byte zero trailer.
void appendEndAndTrailer(ByteBuffer& out);

}  // namespace rollfwd
