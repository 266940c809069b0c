#include "returns/records.h"

#include <cstring>

#include "host/byte_copy.h"
#include "returns/byte_order.h"

namespace rollfwd {

namespace {

void clearAll(RecordBuffer& buffer) {
  buffer.bytes.fill(0);
  buffer.dirtyEnd = 0;
}

}  // namespace

Status readHeader(File& in, RecordBuffer& buffer, size_t& count) {
  Status status = in.read(buffer.bytes.data(), kHeaderRecordSize, count);
  // Whatever the file did not give must not show an earlier record's bytes.
  clearRecordBufferAfter(buffer, count);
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
      clearRecordBufferAfter(buffer, kLengthFieldSize);
      return failure(StatusCode::kDamaged);
    }
    // A record cut short by the end of the file is taken as far as it goes.
    size_t got = available < declared ? available : declared;
    in.skip(got);
    copyBytes(bytes, rest, got);
    clearRecordBufferAfter(buffer, got);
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
    clearRecordBufferAfter(buffer, kLengthFieldSize);
    return failure(StatusCode::kDamaged);
  }
  size_t body = declared - kLengthFieldSize;
  status = in.read(bytes + kLengthFieldSize, body, n);
  if (!status.ok()) {
    clearAll(buffer);
    return status;
  }
  clearRecordBufferAfter(buffer, kLengthFieldSize + n);
  if (n < body) return failure(StatusCode::kDamaged);
  if (!recordLongEnough(bytes[kLengthFieldSize], declared)) return failure(StatusCode::kDamaged);
  length = declared;
  return okStatus();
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
