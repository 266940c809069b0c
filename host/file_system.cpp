#include "host/file_system.h"

#include <algorithm>
#include <cstdint>
#include <new>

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

Status NewReturn::write(const uint8_t*, size_t) { return failure(StatusCode::kIoError); }

Status NewReturn::commitOver(const char* newPath, const uint8_t* data, size_t n, const StandingFile&) {
  return commit(newPath, data, n, true);
}

PathKind FileSystem::standingFile(const char* path, StandingFile& facts) {
  facts = StandingFile{};
  facts.kind = pathKind(path);
  return facts.kind;
}

Status FileSystem::makeWrittenDurable() { return okStatus(); }

Status FileSystem::holdFolder(const char* path) {
  return pathKind(path) == PathKind::kAbsent ? failure(StatusCode::kNotFound) : okStatus();
}

Status FileSystem::holdTypedFolder(const char* path, const char*) { return holdFolder(path); }

std::string FileSystem::hostPathOf(const char* path) { return path; }

}  // namespace rollfwd
