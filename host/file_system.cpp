#include "host/file_system.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace rollfwd {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    release();
    fs_ = std::exchange(other.fs_, nullptr);
    handle_ = std::exchange(other.handle_, kNoFile);
    temporary_ = std::exchange(other.temporary_, false);
    image_ = std::exchange(other.image_, nullptr);
    imageLength_ = other.imageLength_;
    position_ = other.position_;
    room_ = std::exchange(other.room_, nullptr);
    roomSize_ = other.roomSize_;
    filled_ = std::exchange(other.filled_, 0);
  }
  return *this;
}

void File::attach(FileSystem& fs, FileHandle handle, bool temporary) {
  release();
  fs_ = &fs;
  handle_ = handle;
  temporary_ = temporary;
  image_ = nullptr;
  position_ = 0;
  room_ = nullptr;
  filled_ = 0;
  if (!temporary && !fs.memoryImage(handle, image_, imageLength_)) image_ = nullptr;
  if (temporary) takeRoom();
}

void File::takeRoom() {
  filled_ = 0;
  if (!fs_->memoryRoom(handle_, room_, roomSize_)) room_ = nullptr;
}

Status File::leaveMemory() {
  if (room_ != nullptr) {
    room_ = nullptr;
    if (filled_ != 0) fs_->filledInPlace(handle_, std::exchange(filled_, 0));
  }
  if (image_ == nullptr) return okStatus();
  image_ = nullptr;
  return fs_->seek(handle_, static_cast<long>(position_));
}

FileHandle File::detach() {
  // Whoever takes the handle reads on from where this file stood.
  if (fs_ != nullptr) leaveMemory();
  fs_ = nullptr;
  temporary_ = false;
  return std::exchange(handle_, kNoFile);
}

void File::release() {
  image_ = nullptr;
  room_ = nullptr;
  if (fs_ == nullptr) return;
  FileSystem* fs = std::exchange(fs_, nullptr);
  FileHandle handle = std::exchange(handle_, kNoFile);
  if (std::exchange(temporary_, false)) {
    fs->discardTemporary(handle);
  } else {
    fs->close(handle);
  }
}

Status File::read(uint8_t* data, size_t n, size_t& count) {
  if (image_ != nullptr) {
    count = position_ < imageLength_ ? std::min(n, imageLength_ - position_) : 0;
    std::memcpy(data, image_ + position_, count);
    position_ += count;
    return okStatus();
  }
  count = 0;
  if (fs_ == nullptr) return failure(StatusCode::kIoError);
  if (Status left = leaveMemory(); !left.ok()) return left;
  return fs_->read(handle_, data, n, count);
}

Status File::writeThrough(const uint8_t* data, size_t n) {
  if (fs_ == nullptr) return failure(StatusCode::kIoError);
  bool wasWritingInPlace = room_ != nullptr;
  if (Status left = leaveMemory(); !left.ok()) return left;
  Status status = fs_->write(handle_, data, n);
  // The file system has made room again (it wrote out what it held).
  if (status.ok() && wasWritingInPlace) takeRoom();
  return status;
}

Status File::tell(long& position) {
  if (image_ != nullptr) {
    position = static_cast<long>(position_);
    return okStatus();
  }
  if (fs_ == nullptr) return failure(StatusCode::kIoError);
  if (Status left = leaveMemory(); !left.ok()) return left;
  return fs_->tell(handle_, position);
}

Status File::seek(long offset) {
  if (image_ != nullptr) {
    if (offset < 0) return fs_->seek(handle_, offset);
    position_ = static_cast<size_t>(offset);
    return okStatus();
  }
  if (fs_ == nullptr) return failure(StatusCode::kIoError);
  if (Status left = leaveMemory(); !left.ok()) return left;
  return fs_->seek(handle_, offset);
}

Status File::close() {
  image_ = nullptr;
  if (fs_ == nullptr) return failure(StatusCode::kIoError);
  leaveMemory();
  FileSystem* fs = std::exchange(fs_, nullptr);
  FileHandle handle = std::exchange(handle_, kNoFile);
  return std::exchange(temporary_, false) ? fs->discardTemporary(handle) : fs->close(handle);
}

bool FileSystem::memoryImage(FileHandle, const uint8_t*&, size_t&) { return false; }

bool FileSystem::memoryRoom(FileHandle, uint8_t*&, size_t&) { return false; }

void FileSystem::filledInPlace(FileHandle, size_t) {}

Status File::commit(const char* newPath, bool replace) {
  if (fs_ == nullptr || !temporary_) return failure(StatusCode::kIoError);
  leaveMemory();
  Status status = fs_->commitTemporary(handle_, newPath, replace);
  // A name found taken leaves the file as it was, to be committed again.
  if (!replace && status.code == StatusCode::kExists) return status;
  fs_ = nullptr;
  temporary_ = false;
  handle_ = kNoFile;
  return status;
}

Status FileSystem::holdFolder(const char* path) {
  return pathKind(path) == PathKind::kAbsent ? failure(StatusCode::kNotFound) : okStatus();
}

Status FileSystem::open(const char* path, OpenMode mode, File& file) {
  FileHandle handle = kNoFile;
  Status status = openHandle(path, mode, handle);
  if (status.ok()) file.attach(*this, handle, false);
  return status;
}

Status FileSystem::createTemporary(const char* newPath, const File& model, File& file) {
  FileHandle handle = kNoFile;
  Status status = createTemporaryHandle(newPath, model.handle(), handle);
  if (status.ok()) file.attach(*this, handle, true);
  return status;
}

}  // namespace rollfwd
