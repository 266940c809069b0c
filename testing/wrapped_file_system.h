// The base of the test file systems that wrap another one (FaultyFileSystem,
// OperationLog): what they pass on to it untouched, neither counted nor
// failed, when the inner one has it: the search for returns and the run's
// report.
#pragma once

#include <memory>
#include <string>

#include "host/host_file_system.h"

namespace rollfwd {

// Forwards file system calls to another file system held by reference, so a derived class need
// only override the operations it wants to watch or alter. Calls known to FileSystem go straight
// to the inner object. The search and report calls go through two further views of that same
// object, looked up once at construction, and give a fixed fallback result where a view is null.
class WrappedFileSystem : public HostFileSystem {
 public:
  // The casts read the parameter, not inner_, so they do not depend on member order. Each gives
  // null when the inner object lacks that interface.
  explicit WrappedFileSystem(FileSystem& inner)
      : inner_(inner), search_(dynamic_cast<ReturnSearch*>(&inner)), reports_(dynamic_cast<ReportFiles*>(&inner)) {}

  Status holdFolder(const char* path) override { return inner_.holdFolder(path); }
  Status holdTypedFolder(const char* path, const char* typed) override {
    return inner_.holdTypedFolder(path, typed);
  }
  std::string hostPathOf(const char* path) override { return inner_.hostPathOf(path); }
  PathKind pathKind(const char* path) override { return inner_.pathKind(path); }
  FileIdentity identify(const char* path) override { return inner_.identify(path); }
  PathKind standingFile(const char* path, StandingFile& facts) override { return inner_.standingFile(path, facts); }
  size_t groupCommitRoom() override { return inner_.groupCommitRoom(); }
  bool leftBehind(std::string& name, Status& why) override { return inner_.leftBehind(name, why); }
  int currentDrive() override { return inner_.currentDrive(); }
  void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) override {
    inner_.currentDirectory(drive, path);
  }

  Status findFirst(const char* pattern, char (&name)[kFileNameSize]) override {
    // Without a search the answer is kNotFound from the first call on, so no name is written.
    return search_ != nullptr ? search_->findFirst(pattern, name) : failure(StatusCode::kNotFound);
  }
  Status findNext(char (&name)[kFileNameSize]) override {
    return search_ != nullptr ? search_->findNext(name) : failure(StatusCode::kNotFound);
  }

  Status openReport(const char* hostPath, std::unique_ptr<ReportFile>& file) override {
    // Lacking report support counts as a failed open, and file is left as the caller passed it.
    return reports_ != nullptr ? reports_->openReport(hostPath, file) : failure(StatusCode::kIoError);
  }
  Status openTextReport(const char* hostPath, std::unique_ptr<ReportFile>& file) override {
    return reports_ != nullptr ? reports_->openTextReport(hostPath, file) : failure(StatusCode::kIoError);
  }
  FileIdentity identifyReport(const char* hostPath) override {
    return reports_ != nullptr ? reports_->identifyReport(hostPath) : FileIdentity{};
  }

 protected:
  // Not owned: the inner file system must outlive this wrapper.
  FileSystem& inner_;

 private:
  ReturnSearch* search_;
  ReportFiles* reports_;
};

}  // namespace rollfwd
