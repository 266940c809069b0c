// The base of the test file systems that wrap another one (FaultyFileSystem,
// OperationLog): what they pass on to it untouched, neither counted nor
// failed, when the inner one has it: the search for returns and the run's
// report.
#pragma once

#include <memory>

#include "host/host_file_system.h"

namespace rollfwd {

class WrappedFileSystem : public HostFileSystem {
 public:
  explicit WrappedFileSystem(FileSystem& inner)
      : search_(dynamic_cast<ReturnSearch*>(&inner)), reports_(dynamic_cast<ReportFiles*>(&inner)) {}

  Status findFirst(const char* pattern, char (&name)[kFileNameSize]) override {
    return search_ != nullptr ? search_->findFirst(pattern, name) : failure(StatusCode::kNotFound);
  }
  Status findNext(char (&name)[kFileNameSize]) override {
    return search_ != nullptr ? search_->findNext(name) : failure(StatusCode::kNotFound);
  }

  Status openReport(const char* hostPath, std::unique_ptr<ReportFile>& file) override {
    return reports_ != nullptr ? reports_->openReport(hostPath, file) : failure(StatusCode::kIoError);
  }
  Status openTextReport(const char* hostPath, std::unique_ptr<ReportFile>& file) override {
    return reports_ != nullptr ? reports_->openTextReport(hostPath, file) : failure(StatusCode::kIoError);
  }
  FileIdentity identifyReport(const char* hostPath) override {
    return reports_ != nullptr ? reports_->identifyReport(hostPath) : FileIdentity{};
  }

 private:
  ReturnSearch* search_;
  ReportFiles* reports_;
};

}  // namespace rollfwd
