#include "returns/records.h"

#include <cstring>

#include "returns/byte_order.h"

namespace rollfwd {

void appendEndAndTrailer(ByteBuffer& out) {
  uint8_t* end = out.extend(kEndRecordSize + kNewTrailerSize);
  putU16(end, static_cast<uint16_t>(kEndRecordSize));
  end[kLengthFieldSize] = kEndType;
  std::memset(end + kEndRecordSize, 0, kNewTrailerSize);
}

}  // namespace rollfwd
