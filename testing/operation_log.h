// A FileSystem decorator for tests and fuzz targets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/file_system.h"

namespace rollfwd {

// Passes every operation on and logs the ones a FaultyFileSystem counts, as
// the operation and the path it works on ("create" for an open that creates
// or empties, "rename" and "commit" with the new name; the temporary file's
// reads and writes name "temporary" and its new name), so that tests can
// tell a failure by its kind and find every file a run wrote, spelled as it
// was written.
class OperationLog : public FileSystem {
 public:
  explicit OperationLog(FileSystem& inner) : inner_(inner) {}
  std::vector<std::string> operations;

  FileHandle open(const char* path, OpenMode mode) override {
    FileHandle file = inner_.open(path, mode);
    log(mode == OpenMode::kCreateUpdate ? "create" : "open", path);
    if (file != kNoFile) paths_[file] = path;
    return file;
  }
  long read(FileHandle file, uint8_t* data, size_t n) override { return log("read", file), inner_.read(file, data, n); }
  bool write(FileHandle file, const uint8_t* data, size_t n) override {
    return log("write", file), inner_.write(file, data, n);
  }
  long tell(FileHandle file) override { return log("tell", file), inner_.tell(file); }
  bool seek(FileHandle file, long offset) override { return log("seek", file), inner_.seek(file, offset); }
  bool flush(FileHandle file) override { return log("flush", file), inner_.flush(file); }
  bool close(FileHandle file) override { return log("close", file), inner_.close(file); }
  bool remove(const char* path) override { return log("remove", path), inner_.remove(path); }
  bool rename(const char* from, const char* to) override { return log("rename", to), inner_.rename(from, to); }
  bool pathExists(const char* path) override { return inner_.pathExists(path); }
  PathKind pathKind(const char* path) override { return inner_.pathKind(path); }
  FileHandle createTemporary(const char* newPath, FileHandle model) override {
    FileHandle file = inner_.createTemporary(newPath, model);
    log("temporary", newPath);
    if (file != kNoFile) paths_[file] = std::string("temporary ") + newPath;
    return file;
  }
  bool commitTemporary(FileHandle file, const char* newPath, bool durable) override {
    return log("commit", newPath), inner_.commitTemporary(file, newPath, durable);
  }
  bool discardTemporary(FileHandle file) override { return log("discard", file), inner_.discardTemporary(file); }
  bool syncFolders() override { return log("sync", std::string("folders")), inner_.syncFolders(); }
  bool findFirst(const char* pattern, char (&name)[kFileNameSize]) override { return inner_.findFirst(pattern, name); }
  bool findNext(char (&name)[kFileNameSize]) override { return inner_.findNext(name); }
  int currentDrive() override { return inner_.currentDrive(); }
  void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) override {
    inner_.currentDirectory(drive, path);
  }
  FileHandle openLabelsOutput(const char* name) override { return log("open", name), inner_.openLabelsOutput(name); }
  const char* lastFailureReason() override { return inner_.lastFailureReason(); }

 private:
  void log(const char* what, const std::string& path) { operations.push_back(std::string(what) + " " + path); }
  void log(const char* what, FileHandle file) { log(what, paths_[file]); }
  FileSystem& inner_;
  std::map<FileHandle, std::string> paths_;
};

}  // namespace rollfwd
