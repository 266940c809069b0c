#include "host/file_system.h"

#include <algorithm>

namespace rollfwd {

void ByteBuffer::grow(size_t n) {
  size_t capacity = std::max<size_t>(capacity_ * 2, 4096);
  while (capacity - size_ < n) capacity *= 2;
  std::unique_ptr<uint8_t[]> room(new uint8_t[capacity]);
  if (size_ != 0) std::memcpy(room.get(), room_.get(), size_);
  room_ = std::move(room);
  capacity_ = capacity;
}

Status FileSystem::holdFolder(const char* path) {
  return pathKind(path) == PathKind::kAbsent ? failure(StatusCode::kNotFound) : okStatus();
}

Status FileSystem::holdTypedFolder(const char* path, const char*) { return holdFolder(path); }

std::string FileSystem::hostPathOf(const char* path) { return path; }

}  // namespace rollfwd
