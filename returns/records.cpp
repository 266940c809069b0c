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

Status readHeader(File& in, RecordBuffer& buffer, size_t& count) {
  Status status = in.read(buffer.bytes.data(), kHeaderRecordSize, count);
  // Whatever the file did not give must not show an earlier record's bytes.
  std::fill(buffer.bytes.begin() + static_cast<long>(count), buffer.bytes.end(), 0);
  return status;
}

Status readRecord(File& in, RecordBuffer& buffer, uint16_t& length) {
  uint8_t* bytes = buffer.bytes.data();
  length = 0;
  size_t n = 0;
  Status status = in.read(bytes, kLengthFieldSize, n);
  if (!status.ok() || n < kLengthFieldSize) {
    buffer.bytes.fill(0);
    return status;
  }
  uint16_t declared = getU16(bytes);
  clearFrom(buffer, kLengthFieldSize);
  if (declared <= kLengthFieldSize || declared - kLengthFieldSize > kRecordBufferSize) {
    return failure(StatusCode::kDamaged);
  }

  size_t body = declared - kLengthFieldSize;
  status = in.read(bytes + kLengthFieldSize, body, n);
  if (!status.ok()) {
    buffer.bytes.fill(0);
    return status;
  }
  if (n < body) return failure(StatusCode::kDamaged);

  uint8_t type = bytes[kLengthFieldSize];
  if (type == kFormType && declared < kFormRecordSize) return failure(StatusCode::kDamaged);
  if (type == kDataType && declared < kDataRecordMinSize) return failure(StatusCode::kDamaged);
  length = declared;
  return okStatus();
}

Status readTrailer(File& in) {
  std::array<uint8_t, kOldTrailerSize> scratch;
  size_t ignored;
  return in.read(scratch.data(), scratch.size(), ignored);
}

Status writeRecord(File& out, const uint8_t* bytes, size_t length) { return out.write(bytes, length); }

Status writeEndAndTrailer(File& out) {
  static const std::array<uint8_t, kNewTrailerSize> kZeroTrailer{};
  uint8_t end[kEndRecordSize];
  putU16(end, static_cast<uint16_t>(kEndRecordSize));
  end[kLengthFieldSize] = kEndType;
  Status status = writeRecord(out, end, sizeof end);
  return status.ok() ? out.write(kZeroTrailer.data(), kZeroTrailer.size()) : status;
}

}  // namespace rollfwd
