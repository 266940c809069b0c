// An in-memory FileSystem for tests: DOS-shaped paths, case-insensitive like
// DOS, directories that must exist before files are created in them, and
// read-only files. Writes land at once; nothing is buffered.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/file_system.h"

namespace rollfwd {

class MemoryFileSystem : public FileSystem, public ReturnSearch, public LabelsDevice {
 public:
  MemoryFileSystem();

  // Set-up and inspection for tests. Paths as the program spells them.
  void addDirectory(const std::string& path);
  void addFile(const std::string& path, const std::vector<uint8_t>& data, bool readOnly = false);
  // Something that is neither a file nor a folder (a FIFO, a device): it
  // cannot be opened, and pathKind() tells kOther.
  void addSpecial(const std::string& path);
  bool hasFile(const std::string& path) const;
  std::vector<uint8_t> fileData(const std::string& path) const;
  // Names (as spelled) of the files directly in a directory, in key order.
  std::vector<std::string> filesIn(const std::string& directory) const;
  int openHandles() const;
  // Hidden files (names starting with a period) directly in a directory.
  std::vector<std::string> hiddenFilesIn(const std::string& directory) const;

  // What reached the disk: "data PATH" for a commit with its data synced
  // first, "folder DIR" for every folder synced, in order.
  std::vector<std::string> syncs;

  std::string currentDirectoryPath = "C:\\";
  std::string labelsFailureReason;
  std::vector<uint8_t> labelsOutput;  // bytes written to a printer name
  bool labelsCloseFails = false;
  // Files opened for reading are held whole in memory, as the host holds a
  // return, so that File reads them in place; a temporary file offers room
  // of kRoomSize bytes at a time to be written in place, so that writes
  // both fill it and spill past it.
  bool holdsInMemory = false;
  static constexpr size_t kRoomSize = 64;

  Status remove(const char* path) override;
  PathKind pathKind(const char* path) override;
  Status syncFolders() override;
  int currentDrive() override;
  void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) override;

  bool memoryImage(FileHandle file, const uint8_t*& data, size_t& length) override;
  bool memoryRoom(FileHandle file, uint8_t*& room, size_t& size) override;
  void filledInPlace(FileHandle file, size_t n) override;
  Status openHandle(const char* path, OpenMode mode, FileHandle& file) override;
  // Named .NAME.<count>.TMP beside the new return, counting from 1.
  Status createTemporaryHandle(const char* newPath, FileHandle model, FileHandle& file) override;
  Status read(FileHandle file, uint8_t* data, size_t n, size_t& count) override;
  Status write(FileHandle file, const uint8_t* data, size_t n) override;
  Status tell(FileHandle file, long& position) override;
  Status seek(FileHandle file, long offset) override;
  Status close(FileHandle file) override;
  Status commitTemporary(FileHandle file, const char* newPath, bool replace) override;
  Status discardTemporary(FileHandle file) override;

  Status findFirst(const char* pattern, char (&name)[kFileNameSize]) override;
  Status findNext(char (&name)[kFileNameSize]) override;

  Status openLabelsOutput(const char* name, File& file) override;
  const char* lastFailureReason() override;

 private:
  struct Entry {
    std::string name;  // last component as spelled when created
    std::vector<uint8_t> data;
    bool readOnly = false;
  };
  struct Open {
    std::string key;  // empty for the printer
    long position = 0;
    bool inUse = false;
    bool printer = false;
    bool temporary = false;
    bool reading = false;  // opened for reading, not created
    std::vector<uint8_t> room;  // written in place, not yet in the file
  };
  static std::string keyOf(const std::string& path);
  static std::string parentOf(const std::string& key);
  static std::string lastComponent(const std::string& path);
  Open* handle(FileHandle file);
  FileHandle addHandle(const Open& open);
  std::vector<uint8_t>* dataOf(Open& open);

  std::map<std::string, Entry> files_;
  std::set<std::string> directories_;
  std::set<std::string> specials_;
  std::set<std::string> changedFolders_;
  int temporaryCount_ = 0;
  std::vector<Open> handles_;
  std::vector<std::string> matches_;
  size_t nextMatch_ = 0;
};

}  // namespace rollfwd
