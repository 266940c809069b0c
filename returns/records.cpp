/*
 * Classifies a framed record's damage from its declared length, its type and the bytes left, and
 * writes the bytes that close a new return.
 */
#include "returns/records.h"

#include <cstring>

#include "returns/byte_order.h"

namespace rollfwd {

void classifyDamage(FramedRecord& record, size_t left) {
  if (left < kLengthFieldSize) {
    record.length = left;
    record.declared = 0;
    record.type = 0;
    record.damage = RecordDamage::kStrayByte;
    return;
  }
  const uint16_t declared = getU16(record.bytes);
  record.declared = declared;
  record.type = left > kLengthFieldSize ? record.bytes[kLengthFieldSize] : 0;
  // Stands when the declared length is unusable: with 10 bytes left and 12 declared, the record
  // takes up all 10.
  record.length = left;
  if (declared <= kLengthFieldSize) {
    record.damage = RecordDamage::kLengthBelowThree;
  } else if (declared > left) {
    record.damage = RecordDamage::kCutShort;
  } else {
    record.length = declared;
    // The declared length counts its own field, the buffer limit does not; damage found from here
    // on keeps the declared length.
    if (declared - kLengthFieldSize > kRecordBufferSize) {
      record.damage = RecordDamage::kBodyTooLong;
    } else if (record.type == kFormType && declared < kFormRecordSize) {
      record.damage = RecordDamage::kFormTooShort;
    } else if (record.type == kDataType && declared < kDataRecordMinSize) {
      record.damage = RecordDamage::kDataTooShort;
    } else {
      record.damage = RecordDamage::kNone;
    }
  }
}

void appendEndAndTrailer(ByteBuffer& out) {
  uint8_t* end = out.extend(kEndRecordSize + kNewTrailerSize);
  // The end record's length leaves out the trailer behind it.
  putU16(end, static_cast<uint16_t>(kEndRecordSize));
  end[kLengthFieldSize] = kEndType;
  std::memset(end + kEndRecordSize, 0, kNewTrailerSize);
}

}  // namespace rollfwd
