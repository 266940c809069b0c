#include "host/file_system.h"

#include <algorithm>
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

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    release();
    fs_ = std::exchange(other.fs_, nullptr);
    handle_ = std::exchange(other.handle_, kNoFile);
    newReturn_ = std::exchange(other.newReturn_, false);
  }
  return *this;
}

void File::attach(FileSystem& fs, FileHandle handle, bool newReturn) {
  release();
  fs_ = &fs;
  handle_ = handle;
  newReturn_ = newReturn;
}

FileHandle File::detach() {
  fs_ = nullptr;
  newReturn_ = false;
  return std::exchange(handle_, kNoFile);
}

void File::release() {
  if (fs_ == nullptr) return;
  FileSystem* fs = std::exchange(fs_, nullptr);
  FileHandle handle = std::exchange(handle_, kNoFile);
  if (std::exchange(newReturn_, false)) {
    fs->discardNewReturn(handle);
  } else {
    fs->close(handle);
  }
}

Status File::write(const uint8_t* data, size_t n) {
  if (fs_ == nullptr || newReturn_) return failure(StatusCode::kIoError);
  return fs_->write(handle_, data, n);
}

Status File::close() {
  if (fs_ == nullptr) return failure(StatusCode::kIoError);
  FileSystem* fs = std::exchange(fs_, nullptr);
  FileHandle handle = std::exchange(handle_, kNoFile);
  return std::exchange(newReturn_, false) ? fs->discardNewReturn(handle) : fs->close(handle);
}

Status File::commit(const char* newPath, const uint8_t* data, size_t n, bool replace) {
  if (fs_ == nullptr || !newReturn_) return failure(StatusCode::kIoError);
  Status status = fs_->commitNewReturn(handle_, newPath, data, n, replace);
  // A name found taken leaves the file as it was, to be committed again.
  if (!replace && status.code == StatusCode::kExists) return status;
  fs_ = nullptr;
  newReturn_ = false;
  handle_ = kNoFile;
  return status;
}

Status FileSystem::createNewReturn(const char* newPath, const FileFacts& model, File& file) {
  FileHandle handle = kNoFile;
  Status status = createNewReturnHandle(newPath, model, handle);
  if (status.ok()) file.attach(*this, handle, true);
  return status;
}

Status FileSystem::holdFolder(const char* path) {
  return pathKind(path) == PathKind::kAbsent ? failure(StatusCode::kNotFound) : okStatus();
}

}  // namespace rollfwd
