// Wraps a file system and makes its Nth file operation fail (tests only), to
// show that every I/O failure is reported.
#pragma once

#include <cerrno>
#include <memory>
#include <utility>

#include "testing/memory_file_system.h"
#include "testing/wrapped_file_system.h"

namespace rollfwd {

class FaultyFileSystem : public WrappedFileSystem {
 public:
  // The labels output is that of `inner` when it has one.
  explicit FaultyFileSystem(FileSystem& inner)
      : WrappedFileSystem(inner),
        labels_(dynamic_cast<LabelsDevice*>(&inner)),
        memory_(dynamic_cast<MemoryFileSystem*>(&inner)) {}

  // The 1-based number of the operation to fail; 0 fails nothing. Counted
  // operations: a file read, a write, a close, a removal, the new return's
  // create, group-commit write, commit and discard, the sync of written
  // returns, the folder sync, and the opening of the labels output. A failed read reads nothing: the file was not opened.
  int failAt = 0;
  // The host error the failed operation reports.
  int failError = EIO;
  // Operations seen so far.
  int operations = 0;
  // True once the chosen operation has been failed.
  bool failed = false;

  Status remove(const char* path) override { return fail() ? injected() : inner_.remove(path); }
  Status makeWrittenDurable() override {
    Status status = inner_.makeWrittenDurable();
    return fail() ? injected() : status;
  }
  Status syncFolders() override {
    Status status = inner_.syncFolders();
    return fail() ? injected() : status;
  }

  Status readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) override {
    if (fail()) {
      bytes.clear();
      return injected();
    }
    return inner_.readFile(path, mode, bytes, facts);
  }
  // A failed commit removes the new return, as a real one does; a failed
  // discard leaves the file behind.
  Status createNewReturn(const char* newPath, const FileFacts& model, std::unique_ptr<NewReturn>& file) override {
    if (fail()) return injected();
    std::unique_ptr<NewReturn> inner;
    Status status = inner_.createNewReturn(newPath, model, inner);
    if (status.ok()) file = std::make_unique<FaultyNewReturn>(*this, std::move(inner));
    return status;
  }

  // The output's writes and close are counted here too; a failed close
  // still closes, as a real close does.
  Status openLabelsOutput(const char* name, std::unique_ptr<OutputFile>& file) override {
    if (fail()) return injected();
    if (labels_ == nullptr) return failure(StatusCode::kIoError);
    std::unique_ptr<OutputFile> inner;
    Status status = labels_->openLabelsOutput(name, inner);
    if (status.ok()) file = std::make_unique<FaultyOutput>(*this, std::move(inner));
    return status;
  }

 private:
  class FaultyOutput : public OutputFile {
   public:
    FaultyOutput(FaultyFileSystem& owner, std::unique_ptr<OutputFile> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    Status write(const uint8_t* data, size_t n) override {
      return owner_.fail() ? owner_.injected() : inner_->write(data, n);
    }
    Status close() override {
      Status status = inner_->close();
      return owner_.fail() ? owner_.injected() : status;
    }

   private:
    FaultyFileSystem& owner_;
    std::unique_ptr<OutputFile> inner_;
  };
  class FaultyNewReturn : public NewReturn {
   public:
    FaultyNewReturn(FaultyFileSystem& owner, std::unique_ptr<NewReturn> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    // Going uncommitted is a discard, and counted as one.
    ~FaultyNewReturn() override {
      if (!done_) discard();
    }
    Status commit(const char* newPath, const uint8_t* data, size_t n, bool replace) override {
      if (owner_.fail()) {
        done_ = true;
        inner_->discard();
        return owner_.injected();
      }
      Status status = inner_->commit(newPath, data, n, replace);
      done_ = replace || status.code != StatusCode::kExists;
      return status;
    }
    bool joinsGroupCommit() override { return inner_->joinsGroupCommit(); }
    Status write(const uint8_t* data, size_t n) override {
      if (!owner_.fail()) return inner_->write(data, n);
      done_ = true;
      inner_->discard();
      return owner_.injected();
    }
    Status commitOver(const char* newPath, const uint8_t* data, size_t n, const StandingFile& asked) override {
      if (owner_.fail()) {
        done_ = true;
        inner_->discard();
        return owner_.injected();
      }
      Status status = inner_->commitOver(newPath, data, n, asked);
      done_ = status.ok() || !(status.code == StatusCode::kExists || status.code == StatusCode::kNotAFile ||
                               status.code == StatusCode::kReadOnly);
      return status;
    }
    Status discard() override {
      done_ = true;
      if (!owner_.fail()) return inner_->discard();
      // The file stays in memory, as a real removal that fails leaves it.
      if (owner_.memory_ != nullptr) owner_.memory_->leaveDiscardedFiles = true;
      inner_->discard();
      if (owner_.memory_ != nullptr) owner_.memory_->leaveDiscardedFiles = false;
      return owner_.injected();
    }

   private:
    FaultyFileSystem& owner_;
    std::unique_ptr<NewReturn> inner_;
    bool done_ = false;
  };

  bool fail() {
    ++operations;
    if (operations == failAt) {
      failed = true;
      return true;
    }
    return false;
  }
  Status injected() const { return hostFailure(failError); }
  LabelsDevice* labels_;
  MemoryFileSystem* memory_;
};

}  // namespace rollfwd
