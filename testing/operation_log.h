// A file system decorator for tests and fuzz targets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/file_system.h"

namespace rollfwd {

// Passes every operation on and logs the ones a FaultyFileSystem counts, as
// the operation and the path it works on ("read" for a file read whole,
// "new return" for one begun, "commit" with its new name, "discard",
// "remove", "sync", "open" for the labels output, whose writes and close
// name it), so that tests can tell a failure by its kind and find every
// file a run wrote, spelled as it was written.
class OperationLog : public FileSystem, public ReturnSearch, public LabelsDevice {
 public:
  explicit OperationLog(FileSystem& inner)
      : inner_(inner), search_(dynamic_cast<ReturnSearch*>(&inner)), labels_(dynamic_cast<LabelsDevice*>(&inner)) {}
  std::vector<std::string> operations;

  Status holdFolder(const char* path) override { return inner_.holdFolder(path); }
  Status remove(const char* path) override { return log("remove", path), inner_.remove(path); }
  PathKind pathKind(const char* path) override { return inner_.pathKind(path); }
  Status syncFolders() override { return log("sync", std::string("folders")), inner_.syncFolders(); }
  int currentDrive() override { return inner_.currentDrive(); }
  void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) override {
    inner_.currentDirectory(drive, path);
  }

  Status readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) override {
    return log("read", path), inner_.readFile(path, mode, bytes, facts);
  }
  Status createNewReturnHandle(const char* newPath, const FileFacts& model, FileHandle& file) override {
    Status status = inner_.createNewReturnHandle(newPath, model, file);
    log("new return", newPath);
    if (status.ok()) paths_[file] = std::string("new return ") + newPath;
    return status;
  }
  Status write(FileHandle file, const uint8_t* data, size_t n) override {
    return log("write", file), inner_.write(file, data, n);
  }
  Status close(FileHandle file) override { return log("close", file), inner_.close(file); }
  Status commitNewReturn(FileHandle file, const char* newPath, const uint8_t* data, size_t n,
                         bool replace) override {
    return log("commit", newPath), inner_.commitNewReturn(file, newPath, data, n, replace);
  }
  Status discardNewReturn(FileHandle file) override { return log("discard", file), inner_.discardNewReturn(file); }

  Status findFirst(const char* pattern, char (&name)[kFileNameSize]) override {
    return search_ != nullptr ? search_->findFirst(pattern, name) : failure(StatusCode::kNotFound);
  }
  Status findNext(char (&name)[kFileNameSize]) override {
    return search_ != nullptr ? search_->findNext(name) : failure(StatusCode::kNotFound);
  }

  Status openLabelsOutput(const char* name, File& file) override {
    log("open", name);
    if (labels_ == nullptr) return failure(StatusCode::kIoError);
    File inner;
    Status status = labels_->openLabelsOutput(name, inner);
    if (status.ok()) {
      FileHandle handle = inner.detach();
      paths_[handle] = name;
      file.attach(*this, handle, false);
    }
    return status;
  }
  const char* lastFailureReason() override { return labels_ != nullptr ? labels_->lastFailureReason() : ""; }

 private:
  void log(const char* what, const std::string& path) { operations.push_back(std::string(what) + " " + path); }
  void log(const char* what, FileHandle file) { log(what, paths_[file]); }
  FileSystem& inner_;
  ReturnSearch* search_;
  LabelsDevice* labels_;
  std::map<FileHandle, std::string> paths_;
};

}  // namespace rollfwd
