#include "returns/records.h"

#include <algorithm>
#include <cstring>

#include "returns/byte_order.h"

namespace rollfwd {

namespace {

// Clears the buffer from `from` to its end in steps of a fixed size, each of
// which compiles to a few vector stores. Cleared in one go, the whole length
// becomes a string instruction that costs more than the rest of reading a
// record.
void clearFrom(RecordBuffer& buffer, size_t from) {
  constexpr size_t kStep = 64;
  uint8_t* bytes = buffer.bytes.data();
  size_t i = from;
  for (; i + kStep <= buffer.bytes.size(); i += kStep) std::memset(bytes + i, 0, kStep);
  std::memset(bytes + i, 0, buffer.bytes.size() - i);
}

}  // namespace

FormEntry formEntryOf(const uint8_t* record) {
  FormEntry entry;
  std::memcpy(&entry, record + kFormEntryOffset, kFormEntrySize);
  return entry;
}

void putFormEntry(uint8_t* record, const FormEntry& entry) {
  std::memcpy(record + kFormEntryOffset, &entry, kFormEntrySize);
}

long readHeader(Stream& in, RecordBuffer& buffer) {
  long n = in.fs->read(in.file, buffer.bytes.data(), kHeaderRecordSize);
  // Whatever the file did not give must not show an earlier record's bytes.
  size_t kept = n > 0 ? static_cast<size_t>(n) : 0;
  std::fill(buffer.bytes.begin() + static_cast<long>(kept), buffer.bytes.end(), 0);
  return n;
}

ReadStatus readRecord(Stream& in, RecordBuffer& buffer, uint16_t& length) {
  uint8_t* bytes = buffer.bytes.data();
  length = 0;
  long n = in.fs->read(in.file, bytes, kLengthFieldSize);
  if (n < 0) {
    buffer.bytes.fill(0);
    return ReadStatus::kError;
  }
  if (n < static_cast<long>(kLengthFieldSize)) {
    buffer.bytes.fill(0);
    return ReadStatus::kEnd;
  }
  length = getU16(bytes);
  clearFrom(buffer, kLengthFieldSize);
  if (length <= kLengthFieldSize || length - kLengthFieldSize > kRecordBufferSize) return ReadStatus::kDamaged;

  size_t body = length - kLengthFieldSize;
  n = in.fs->read(in.file, bytes + kLengthFieldSize, body);
  if (n < 0) {
    buffer.bytes.fill(0);
    return ReadStatus::kError;
  }
  if (static_cast<size_t>(n) < body) return ReadStatus::kDamaged;

  uint8_t type = bytes[kLengthFieldSize];
  if (type == kFormType && length < kFormRecordSize) return ReadStatus::kDamaged;
  if (type == kDataType && length < kDataRecordMinSize) return ReadStatus::kDamaged;
  return ReadStatus::kRecord;
}

bool readTrailer(Stream& in) {
  std::array<uint8_t, kOldTrailerSize> scratch;
  return in.fs->read(in.file, scratch.data(), scratch.size()) >= 0;
}

bool writeRecord(Stream& out, const uint8_t* bytes, size_t length) { return out.fs->write(out.file, bytes, length); }

bool writeEndAndTrailer(Stream& out) {
  static const std::array<uint8_t, kNewTrailerSize> kZeroTrailer{};
  uint8_t end[kEndRecordSize];
  putU16(end, static_cast<uint16_t>(kEndRecordSize));
  end[kLengthFieldSize] = kEndType;
  return writeRecord(out, end, sizeof end) && out.fs->write(out.file, kZeroTrailer.data(), kZeroTrailer.size());
}

}  // namespace rollfwd
