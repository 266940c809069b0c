// Wraps a FileSystem and makes its Nth file operation fail (tests only), to
// show that every I/O failure is reported.
#pragma once

#include "host/file_system.h"

namespace rollfwd {

class FaultyFileSystem : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

  // The 1-based number of the operation to fail; 0 fails nothing. Counted
  // operations: open, read, write, tell, seek, flush, close, remove, rename,
  // and the temporary file's create, commit and discard, and the folder sync.
  int failAt = 0;
  // Operations seen so far.
  int operations = 0;
  // True once the chosen operation has been failed.
  bool failed = false;

  FileHandle open(const char* path, OpenMode mode) override {
    if (fail()) return kNoFile;
    return inner_.open(path, mode);
  }
  long read(FileHandle file, uint8_t* data, size_t n) override { return fail() ? -1 : inner_.read(file, data, n); }
  bool write(FileHandle file, const uint8_t* data, size_t n) override {
    return fail() ? false : inner_.write(file, data, n);
  }
  long tell(FileHandle file) override { return fail() ? -1 : inner_.tell(file); }
  bool seek(FileHandle file, long offset) override { return fail() ? false : inner_.seek(file, offset); }
  bool flush(FileHandle file) override { return fail() ? false : inner_.flush(file); }
  bool close(FileHandle file) override {
    // A failed close still releases the handle, as a real close does.
    bool ok = inner_.close(file);
    return fail() ? false : ok;
  }
  bool remove(const char* path) override { return fail() ? false : inner_.remove(path); }
  bool rename(const char* from, const char* to) override { return fail() ? false : inner_.rename(from, to); }
  bool pathExists(const char* path) override { return inner_.pathExists(path); }
  PathKind pathKind(const char* path) override { return inner_.pathKind(path); }
  FileHandle createTemporary(const char* newPath, FileHandle model) override {
    return fail() ? kNoFile : inner_.createTemporary(newPath, model);
  }
  // A failed commit removes the temporary file, as a real one does.
  bool commitTemporary(FileHandle file, const char* newPath, bool durable) override {
    if (!fail()) return inner_.commitTemporary(file, newPath, durable);
    inner_.discardTemporary(file);
    return false;
  }
  // A failed discard releases the handle and leaves the file behind.
  bool discardTemporary(FileHandle file) override {
    if (!fail()) return inner_.discardTemporary(file);
    inner_.close(file);
    return false;
  }
  bool syncFolders() override {
    bool ok = inner_.syncFolders();
    return fail() ? false : ok;
  }
  bool findFirst(const char* pattern, char (&name)[kFileNameSize]) override { return inner_.findFirst(pattern, name); }
  bool findNext(char (&name)[kFileNameSize]) override { return inner_.findNext(name); }
  int currentDrive() override { return inner_.currentDrive(); }
  void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) override {
    inner_.currentDirectory(drive, path);
  }
  FileHandle openLabelsOutput(const char* name) override {
    if (fail()) return kNoFile;
    return inner_.openLabelsOutput(name);
  }
  const char* lastFailureReason() override { return inner_.lastFailureReason(); }

 private:
  bool fail() {
    ++operations;
    if (operations == failAt) {
      failed = true;
      return true;
    }
    return false;
  }
  FileSystem& inner_;
};

}  // namespace rollfwd
