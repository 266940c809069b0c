#include "returns/records.h"

#include <cstring>

#include "host/byte_copy.h"
#include "returns/byte_order.h"

namespace rollfwd {

namespace {

// The end of a data record's 4-byte amount.
constexpr size_t kAmountEnd = kValueOffset + 4;

// Clears the buffer from `from` up to the end of what may be set in it, and
// notes the new end: a record the conversion changes in place gets at most
// its 4-byte amount written past its end. 16 bytes at a time, each a single
// vector store; a record rarely differs in length from the one before by
// more than a few of them.
void clearAfter(RecordBuffer& buffer, size_t from) {
  uint8_t* bytes = buffer.bytes.data();
  const size_t end = buffer.dirtyEnd < buffer.bytes.size() ? buffer.dirtyEnd : buffer.bytes.size();
  size_t i = from;
  for (; i < end && i + 16 <= buffer.bytes.size(); i += 16) std::memset(bytes + i, 0, 16);
  for (; i < end; ++i) bytes[i] = 0;
  buffer.dirtyEnd = from > kAmountEnd ? from : kAmountEnd;
}

void clearAll(RecordBuffer& buffer) {
  buffer.bytes.fill(0);
  buffer.dirtyEnd = 0;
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
  clearAfter(buffer, count);
  return status;
}

Status readRecord(File& in, RecordBuffer& buffer, uint16_t& length) {
  uint8_t* bytes = buffer.bytes.data();
  length = 0;
  // A file held in memory is framed in place: one copy of the record and
  // no call into the file system, for each of the thousand and more
  // records of a return.
  const uint8_t* rest = nullptr;
  size_t available = 0;
  if (in.view(rest, available)) {
    if (available < kLengthFieldSize) {
      in.skip(available);
      clearAll(buffer);
      return okStatus();
    }
    uint16_t declared = getU16(rest);
    if (!recordLengthFits(declared)) {
      in.skip(kLengthFieldSize);
      putU16(bytes, declared);
      clearAfter(buffer, kLengthFieldSize);
      return failure(StatusCode::kDamaged);
    }
    // A record cut short by the end of the file is taken as far as it goes.
    size_t got = available < declared ? available : declared;
    in.skip(got);
    copyBytes(bytes, rest, got);
    clearAfter(buffer, got);
    if (got < declared) return failure(StatusCode::kDamaged);
    if (!recordLongEnough(bytes[kLengthFieldSize], declared)) return failure(StatusCode::kDamaged);
    length = declared;
    return okStatus();
  }

  size_t n = 0;
  Status status = in.read(bytes, kLengthFieldSize, n);
  if (!status.ok() || n < kLengthFieldSize) {
    clearAll(buffer);
    return status;
  }
  uint16_t declared = getU16(bytes);
  if (!recordLengthFits(declared)) {
    clearAfter(buffer, kLengthFieldSize);
    return failure(StatusCode::kDamaged);
  }
  size_t body = declared - kLengthFieldSize;
  status = in.read(bytes + kLengthFieldSize, body, n);
  if (!status.ok()) {
    clearAll(buffer);
    return status;
  }
  clearAfter(buffer, kLengthFieldSize + n);
  if (n < body) return failure(StatusCode::kDamaged);
  if (!recordLongEnough(bytes[kLengthFieldSize], declared)) return failure(StatusCode::kDamaged);
  length = declared;
  return okStatus();
}

void holdRecord(RecordBuffer& buffer, const uint8_t* record, uint16_t length) {
  if (record == buffer.bytes.data()) return;
  // viewRecord gives no record longer than the buffer.
  size_t n = length < buffer.bytes.size() ? length : buffer.bytes.size();
  copyBytes(buffer.bytes.data(), record, n);
  clearAfter(buffer, n);
}

Status readTrailer(File& in) {
  const uint8_t* rest = nullptr;
  size_t available = 0;
  if (in.view(rest, available)) {
    in.skip(available < kOldTrailerSize ? available : kOldTrailerSize);
    return okStatus();
  }
  std::array<uint8_t, kOldTrailerSize> scratch;
  size_t ignored;
  return in.read(scratch.data(), scratch.size(), ignored);
}

Status writeEndAndTrailer(File& out) {
  static const std::array<uint8_t, kNewTrailerSize> kZeroTrailer{};
  uint8_t end[kEndRecordSize];
  putU16(end, static_cast<uint16_t>(kEndRecordSize));
  end[kLengthFieldSize] = kEndType;
  Status status = writeRecord(out, end, sizeof end);
  return status.ok() ? out.write(kZeroTrailer.data(), kZeroTrailer.size()) : status;
}

}  // namespace rollfwd
