// Wraps a file system and makes its Nth file operation fail (tests only), to
// show that every I/O failure is reported.
#pragma once

#include <cerrno>

#include "host/file_system.h"

namespace rollfwd {

class FaultyFileSystem : public FileSystem, public ReturnSearch, public LabelsDevice {
 public:
  // The search and the labels output are those of `inner` when it has them.
  explicit FaultyFileSystem(FileSystem& inner)
      : inner_(inner), search_(dynamic_cast<ReturnSearch*>(&inner)), labels_(dynamic_cast<LabelsDevice*>(&inner)) {}

  // The 1-based number of the operation to fail; 0 fails nothing. Counted
  // operations: a file read, a write, a close, a removal, the new return's
  // create, commit and discard, the folder sync, and the opening of the
  // labels output. A failed read reads nothing: the file was not opened.
  int failAt = 0;
  // The host error the failed operation reports.
  int failError = EIO;
  // Operations seen so far.
  int operations = 0;
  // True once the chosen operation has been failed.
  bool failed = false;

  Status holdFolder(const char* path) override { return inner_.holdFolder(path); }
  Status remove(const char* path) override { return fail() ? injected() : inner_.remove(path); }
  PathKind pathKind(const char* path) override { return inner_.pathKind(path); }
  Status syncFolders() override {
    Status status = inner_.syncFolders();
    return fail() ? injected() : status;
  }
  int currentDrive() override { return inner_.currentDrive(); }
  void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) override {
    inner_.currentDirectory(drive, path);
  }

  Status readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) override {
    if (fail()) {
      bytes.clear();
      return injected();
    }
    return inner_.readFile(path, mode, bytes, facts);
  }
  Status createNewReturnHandle(const char* newPath, const FileFacts& model, FileHandle& file) override {
    return fail() ? injected() : inner_.createNewReturnHandle(newPath, model, file);
  }
  Status write(FileHandle file, const uint8_t* data, size_t n) override {
    return fail() ? injected() : inner_.write(file, data, n);
  }
  // A failed close still releases the handle, as a real close does.
  Status close(FileHandle file) override {
    Status status = inner_.close(file);
    return fail() ? injected() : status;
  }
  // A failed commit removes the new return, as a real one does.
  Status commitNewReturn(FileHandle file, const char* newPath, const uint8_t* data, size_t n,
                         bool replace) override {
    if (!fail()) return inner_.commitNewReturn(file, newPath, data, n, replace);
    inner_.discardNewReturn(file);
    return injected();
  }
  // A failed discard releases the handle and leaves the file behind.
  Status discardNewReturn(FileHandle file) override {
    if (!fail()) return inner_.discardNewReturn(file);
    inner_.close(file);
    return injected();
  }

  Status findFirst(const char* pattern, char (&name)[kFileNameSize]) override {
    return search_ != nullptr ? search_->findFirst(pattern, name) : failure(StatusCode::kNotFound);
  }
  Status findNext(char (&name)[kFileNameSize]) override {
    return search_ != nullptr ? search_->findNext(name) : failure(StatusCode::kNotFound);
  }

  // The output's writes and close are counted here too.
  Status openLabelsOutput(const char* name, File& file) override {
    if (fail()) return injected();
    if (labels_ == nullptr) return failure(StatusCode::kIoError);
    File inner;
    Status status = labels_->openLabelsOutput(name, inner);
    if (status.ok()) file.attach(*this, inner.detach(), false);
    return status;
  }
  const char* lastFailureReason() override { return labels_ != nullptr ? labels_->lastFailureReason() : ""; }

 private:
  bool fail() {
    ++operations;
    if (operations == failAt) {
      failed = true;
      return true;
    }
    return false;
  }
  Status injected() const { return hostFailure(failError); }
  FileSystem& inner_;
  ReturnSearch* search_;
  LabelsDevice* labels_;
};

}  // namespace rollfwd
