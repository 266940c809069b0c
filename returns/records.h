// Reading and writing the records of a return file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/byte_copy.h"
#include "host/file_system.h"
#include "returns/byte_order.h"
#include "returns/record_format.h"

namespace rollfwd {

// The record being read or written, whole: bytes 0-1 hold the length field,
// byte 2 the type, so every offset matches the record layout (a data record's
// line number is at bytes 3-4, its value from byte 7). The body holds at most
// kRecordBufferSize bytes.
struct RecordBuffer {
  std::array<uint8_t, kLengthFieldSize + kRecordBufferSize> bytes{};
  // The bytes from here on are 0. The readers below keep it, so that each
  // record clears only what the one before it left; whatever else writes
  // into the buffer (a control line) sets it to the buffer's size.
  size_t dirtyEnd = kLengthFieldSize + kRecordBufferSize;
};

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

// The entry of the form record held in `record` (bytes 3-40).
inline FormEntry formEntryOf(const uint8_t* record) {
  FormEntry entry;
  std::memcpy(&entry, record + kFormEntryOffset, kFormEntrySize);
  return entry;
}
// Writes the entry into bytes 3-40 of a form record.
inline void putFormEntry(uint8_t* record, const FormEntry& entry) {
  std::memcpy(record + kFormEntryOffset, &entry, kFormEntrySize);
}

// Reads the 41-byte header into buffer bytes 0-40 in one read; `count` is
// the number of bytes read (short at the end of the file).
Status readHeader(File& in, RecordBuffer& buffer, size_t& count);

// Reads the next record into the buffer and its total length into `length`;
// a length of 0 is the clean end of the stream (fewer than 2 length bytes
// were left). kDamaged: a length field below 3, a body over
// kRecordBufferSize bytes, a body cut short by the end of the file, a form
// record shorter than 41 bytes or a data record shorter than 7 bytes. After
// a record the buffer bytes past it are 0, so no reader ever sees bytes of
// an earlier record.
Status readRecord(File& in, RecordBuffer& buffer, uint16_t& length);

// The framing rules: a length field that counts more than itself and a body
// the buffer holds, and form and data records long enough for their fields.
inline bool recordLengthFits(uint16_t declared) {
  return declared > kLengthFieldSize && declared - kLengthFieldSize <= kRecordBufferSize;
}
inline bool recordLongEnough(uint8_t type, uint16_t declared) {
  return !(type == kFormType && declared < kFormRecordSize) && !(type == kDataType && declared < kDataRecordMinSize);
}

// The records of a return one after the other, as readRecord gives them, for
// a reader that only looks at them. From a file held in memory, `record`
// points at each record where it stands, without a copy, and the stream
// keeps its own place in the file's bytes; otherwise at the buffer it was
// read into. Only the record's `length` bytes may be looked at.
class RecordStream {
 public:
  RecordStream(File& in, RecordBuffer& buffer) : in_(in), buffer_(buffer) {
    size_t available = 0;
    if (in.view(rest_, available)) {
      start_ = rest_;
      told_ = rest_;
      end_ = rest_ + available;
    }
  }
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;
  ~RecordStream() { file(); }

  Status next(const uint8_t*& record, uint16_t& length) {
    // Kept in locals: the stores through the records' bytes could be taken
    // to change the members.
    const uint8_t* at = rest_;
    if (end_ - at >= static_cast<ptrdiff_t>(kLengthFieldSize)) {
      uint16_t declared = getU16(at);
      if (recordLengthFits(declared) && declared <= end_ - at && recordLongEnough(at[kLengthFieldSize], declared)) {
        record = at;
        length = declared;
        rest_ = at + declared;
        return okStatus();
      }
    }
    // The end, a damaged record and a file read through the file system.
    record = buffer_.bytes.data();
    return readRecord(file(), buffer_, length);
  }
  // While the file is held in memory: how far the stream has gone, in bytes
  // from where it started, and a step on to such a place further on (false,
  // and no step, for any other place or a file read through the file
  // system).
  bool inMemory() const { return start_ != nullptr; }
  size_t given() const { return static_cast<size_t>(rest_ - start_); }
  bool skipTo(size_t given) {
    if (start_ == nullptr || given < this->given() || given > static_cast<size_t>(end_ - start_)) return false;
    rest_ = start_ + given;
    return true;
  }
  // The next record as next() gives it in place, when it is a data record
  // of a file held in memory: for a reader going through a form's data
  // records. False otherwise, and nothing is taken.
  bool nextDataRecord(const uint8_t*& record, uint16_t& length) {
    const uint8_t* at = rest_;
    if (end_ - at < static_cast<ptrdiff_t>(kLengthFieldSize)) return false;
    uint16_t declared = getU16(at);
    if (!recordLengthFits(declared) || declared > end_ - at || at[kLengthFieldSize] != kDataType ||
        declared < kDataRecordMinSize) {
      return false;
    }
    record = at;
    length = declared;
    rest_ = at + declared;
    return true;
  }
  // Steps over the data records that nextDataRecord gives from here on, and
  // says how many: for a reader that has no use for them.
  size_t skipDataRecords() {
    size_t count = 0;
    const uint8_t* record;
    uint16_t length;
    while (nextDataRecord(record, length)) ++count;
    return count;
  }
  // The file, positioned after the last record given.
  File& file() {
    in_.skip(static_cast<size_t>(rest_ - told_));
    told_ = rest_;
    return in_;
  }

 private:
  File& in_;
  RecordBuffer& buffer_;
  // While the file is held in memory: where the stream started, the bytes
  // not yet given, and where the file was last told its position. All null
  // otherwise.
  const uint8_t* start_ = nullptr;
  const uint8_t* rest_ = nullptr;
  const uint8_t* end_ = nullptr;
  const uint8_t* told_ = nullptr;
};

// Clears the buffer from `from` up to the end of what may be set in it, and
// notes the new end: a record the conversion changes in place gets at most
// its 4-byte amount written past its end.
inline void clearRecordBufferAfter(RecordBuffer& buffer, size_t from) {
  uint8_t* bytes = buffer.bytes.data();
  const size_t end = buffer.dirtyEnd < buffer.bytes.size() ? buffer.dirtyEnd : buffer.bytes.size();
  // 16 bytes at a time, each a single vector store; a record rarely differs
  // in length from the one before by more than a few of them.
  size_t i = from;
  for (; i < end && i + 16 <= buffer.bytes.size(); i += 16) std::memset(bytes + i, 0, 16);
  for (; i < end; ++i) bytes[i] = 0;
  buffer.dirtyEnd = from > kAmountEnd ? from : kAmountEnd;
}

// Puts a record that a RecordStream gave into the buffer, as readRecord leaves
// it; nothing to do when it stands there already. Inline: the data record
// pass holds most records of a return.
inline void holdRecord(RecordBuffer& buffer, const uint8_t* record, uint16_t length) {
  if (record == buffer.bytes.data()) return;
  // A stream gives no record longer than the buffer.
  size_t n = length < buffer.bytes.size() ? length : buffer.bytes.size();
  copyBytes(buffer.bytes.data(), record, n);
  clearRecordBufferAfter(buffer, n);
}

// Reads and discards the old-year trailer after an end record; a missing or
// short trailer is fine.
Status readTrailer(File& in);

// Writes one whole record (length field included) in a single write.
inline Status writeRecord(File& out, const uint8_t* bytes, size_t length) { return out.write(bytes, length); }

// Writes the 3-byte end record and the 10694-byte zero trailer.
Status writeEndAndTrailer(File& out);

}  // namespace rollfwd
