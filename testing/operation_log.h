// A file system decorator for tests and fuzz targets.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/wrapped_file_system.h"

namespace rollfwd {

// Passes every operation on and logs the ones a FaultyFileSystem counts, as
// the operation and the path it works on ("read" for a file read whole,
// "new return" for one begun, "commit" with its new name, "discard",
// "remove", "sync", "open" for the labels output, whose writes and close
// name it), so that tests can tell a failure by its kind and find every
// file a run wrote, spelled as it was written.
class OperationLog : public WrappedFileSystem {
 public:
  explicit OperationLog(FileSystem& inner)
      : WrappedFileSystem(inner), labels_(dynamic_cast<LabelsDevice*>(&inner)) {}
  std::vector<std::string> operations;

  Status remove(const char* path) override { return log("remove", path), inner_.remove(path); }
  Status syncFolders() override { return log("sync", std::string("folders")), inner_.syncFolders(); }

  Status readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) override {
    return log("read", path), inner_.readFile(path, mode, bytes, facts);
  }
  Status createNewReturn(const char* newPath, const FileFacts& model, std::unique_ptr<NewReturn>& file) override {
    std::unique_ptr<NewReturn> inner;
    Status status = inner_.createNewReturn(newPath, model, inner);
    log("new return", newPath);
    if (status.ok()) {
      file = std::make_unique<LoggedNewReturn>(*this, std::string("new return ") + newPath, std::move(inner));
    }
    return status;
  }

  Status openLabelsOutput(const char* name, std::unique_ptr<OutputFile>& file) override {
    log("open", name);
    if (labels_ == nullptr) return failure(StatusCode::kIoError);
    std::unique_ptr<OutputFile> inner;
    Status status = labels_->openLabelsOutput(name, inner);
    if (status.ok()) file = std::make_unique<LoggedOutput>(*this, name, std::move(inner));
    return status;
  }

 private:
  class LoggedOutput : public OutputFile {
   public:
    LoggedOutput(OperationLog& log, std::string path, std::unique_ptr<OutputFile> inner)
        : log_(log), path_(std::move(path)), inner_(std::move(inner)) {}
    Status write(const uint8_t* data, size_t n) override { return log_.log("write", path_), inner_->write(data, n); }
    Status close() override { return log_.log("close", path_), inner_->close(); }

   private:
    OperationLog& log_;
    std::string path_;
    std::unique_ptr<OutputFile> inner_;
  };
  class LoggedNewReturn : public NewReturn {
   public:
    LoggedNewReturn(OperationLog& log, std::string path, std::unique_ptr<NewReturn> inner)
        : log_(log), path_(std::move(path)), inner_(std::move(inner)) {}
    // Going uncommitted is a discard, and logged as one.
    ~LoggedNewReturn() override {
      if (!done_) discard();
    }
    Status commit(const char* newPath, const uint8_t* data, size_t n, bool replace) override {
      log_.log("commit", newPath);
      Status status = inner_->commit(newPath, data, n, replace);
      done_ = replace || status.code != StatusCode::kExists;
      return status;
    }
    Status discard() override {
      done_ = true;
      return log_.log("discard", path_), inner_->discard();
    }

   private:
    OperationLog& log_;
    std::string path_;
    std::unique_ptr<NewReturn> inner_;
    bool done_ = false;
  };

  void log(const char* what, const std::string& path) { operations.push_back(std::string(what) + " " + path); }
  LabelsDevice* labels_;
};

}  // namespace rollfwd
