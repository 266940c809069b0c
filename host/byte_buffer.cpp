#include "host/byte_buffer.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace rollfwd {

void ByteBuffer::grow(size_t n) {
  size_t capacity = std::max<size_t>(capacity_ * 2, 4096);
  while (capacity - size_ < n) capacity *= 2;
  std::unique_ptr<uint8_t[]> room(new uint8_t[capacity]);
  if (size_ != 0) std::memcpy(room.get(), room_.get(), size_);
  room_ = std::move(room);
  capacity_ = capacity;
}

bool ByteBuffer::reserve(size_t n) noexcept {
  if (n <= capacity_ - size_) return true;
  if (n > SIZE_MAX - size_) return false;
  // Just the room asked for: what is reserved is a whole file, and twice
  // that may be more than the host can give.
  size_t capacity = std::max<size_t>(size_ + n, 4096);
  std::unique_ptr<uint8_t[]> room(new (std::nothrow) uint8_t[capacity]);
  if (!room) return false;
  if (size_ != 0) std::memcpy(room.get(), room_.get(), size_);
  room_ = std::move(room);
  capacity_ = capacity;
  return true;
}

}  // namespace rollfwd
