// Room for bytes read whole or built whole, shared by the host and the
// code that frames and builds returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace rollfwd {

// Bytes read whole or built whole, in room kept from one file to the next:
// a run of thousands of returns allocates it a few times at the most.
class ByteBuffer {
 public:
  uint8_t* data() { return room_.get(); }
  const uint8_t* data() const { return room_.get(); }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }
  // The next n bytes at the end, to be filled by the caller; the room grows
  // twofold when they do not fit, keeping what stands in it.
  uint8_t* extend(size_t n) {
    if (n > capacity_ - size_) grow(n);
    uint8_t* at = room_.get() + size_;
    size_ += n;
    return at;
  }
  void append(const uint8_t* bytes, size_t n) {
    // Nothing to copy may come from nowhere into a buffer with no room yet.
    if (n != 0) std::memcpy(extend(n), bytes, n);
  }
  // Makes room for n more bytes without extending, so that a later
  // extend() of them cannot fail; false when the host cannot give that
  // memory, with the buffer as it was.
  bool reserve(size_t n) noexcept;
  // Takes back the last n bytes extended.
  void shrink(size_t n) { size_ -= n; }
  // Empties the buffer and gives its room back when it grew past `limit`:
  // one huge file does not keep its room for the rest of a run.
  void clearRoomAbove(size_t limit) {
    size_ = 0;
    if (capacity_ <= limit) return;
    room_.reset();
    capacity_ = 0;
  }

 private:
  void grow(size_t n);
  std::unique_ptr<uint8_t[]> room_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

}  // namespace rollfwd
