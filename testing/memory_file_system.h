// An in-memory FileSystem for tests: DOS-shaped paths, case-insensitive like
// DOS, directories that must exist before files are created in them, and
// read-only files. Writes land at once; nothing is buffered.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/host_file_system.h"

namespace rollfwd {

class MemoryFileSystem : public HostFileSystem {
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
  // first, "durable N" for the N returns of a group commit made durable at
  // once, "folder DIR" for every folder synced, in order.
  std::vector<std::string> syncs;
  // A group commit of at most this many returns; 0 for none.
  size_t groupRoom = 0;
  // Called as a group commit's returns are made durable, before the
  // failure below; that failure, when set, is the step's.
  std::function<void()> beforeDurable;
  Status durableFailure;
  // How many of the next folder syncs fail (with EIO), their folders kept
  // to be synced again.
  int failingFolderSyncs = 0;
  size_t groupCommitRoom() override { return groupRoom; }
  Status makeWrittenDurable() override;

  std::string currentDirectoryPath = "C:\\";
  std::string labelsFailureReason;
  std::vector<uint8_t> labelsOutput;  // bytes written to a printer name
  bool labelsCloseFails = false;
  // A discarded new return stays, as when its removal fails.
  bool leaveDiscardedFiles = false;
  Status remove(const char* path) override;
  PathKind pathKind(const char* path) override;
  // A file's identity is its path, upper-cased, as is the path it comes to.
  FileIdentity identify(const char* path) override;
  Status syncFolders() override;
  int currentDrive() override;
  void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) override;

  Status readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) override;
  // Named .NAME.<count>.TMP beside the new return, counting from 1.
  Status createNewReturn(const char* newPath, const FileFacts& model, std::unique_ptr<NewReturn>& file) override;

  Status findFirst(const char* pattern, char (&name)[kFileNameSize]) override;
  Status findNext(char (&name)[kFileNameSize]) override;

  // The printer names fail to open, or their close fails, with
  // labelsFailureReason as the spooler's words.
  Status openLabelsOutput(const char* name, std::unique_ptr<OutputFile>& file) override;

  // Reports by their path as given: what was appended, and what reached
  // the disk (the text as it stood at its last sync).
  std::map<std::string, std::string> reports;
  std::map<std::string, std::string> syncedReports;
  Status reportOpenFailure;
  // Appends (and syncs) that succeed before every later one fails with
  // reportFailure; -1 for none.
  int reportWritesBeforeFailure = -1;
  Status reportFailure = hostFailure(ENOSPC);
  Status openReport(const char* hostPath, std::unique_ptr<ReportFile>& file) override;
  // A report's path is looked up among the files, as the host would find
  // a file at it.
  FileIdentity identifyReport(const char* hostPath) override { return identify(hostPath); }

 private:
  using FileHandle = int;
  class HandleOutput;
  class HandleNewReturn;
  Status write(FileHandle file, const uint8_t* data, size_t n);
  Status close(FileHandle file);
  Status commitNewReturn(FileHandle file, const char* newPath, const uint8_t* data, size_t n, bool replace);
  Status discardNewReturn(FileHandle file);
  Status writeForGroupCommit(FileHandle file, const uint8_t* data, size_t n);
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
    bool newReturn = false;
    bool written = false;  // its bytes came for a group commit
    bool durable = false;
  };
  // The labels output as a file: created or emptied.
  Status createLabelsFile(const char* path, FileHandle& file);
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
