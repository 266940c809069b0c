// The file services the program uses, behind small interfaces split by
// concern (files and folders, the search for returns, the labels output) so
// that the product code never touches the host directly and tests can run on
// in-memory files (and make the Nth operation fail). Open files are objects
// that close themselves; every failure comes back as a Status that keeps the
// host's reason.
//
// Paths handed to these services are DOS-shaped strings as the program builds
// them (drive letter, backslashes, 8.3 names); the host implementation maps
// them onto host paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/byte_copy.h"
#include "host/status.h"

namespace rollfwd {

// The stream modes the program opens files in.
// Opening never blocks and takes only ordinary files: a FIFO, a device or a
// folder at the path makes the open fail.
enum class OpenMode {
  kReadText,      // "r": the control file
  // Old returns, returns read for labels and a new return about to be
  // replaced: opened for reading only, so that a return on a read-only
  // medium still converts; fails on a file marked read-only (no write
  // permission for anyone), as "r+b" fails on one on DOS.
  kReadReturn,
  kCreateUpdate,  // "w+b": creates or empties; fails on read-only files
};

// What stands at a path.
enum class PathKind {
  kAbsent,
  kFile,   // an ordinary file (or a link to one)
  kOther,  // a folder, a FIFO, a device, a socket
};

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

// Longest DOS file name with extension (8 + 1 + 3) and its NUL.
constexpr size_t kFileNameSize = 13;
// currentDirectory() result: drive, colon, backslash, 63 characters, NUL.
constexpr size_t kCurrentDirectorySize = 67;

class FileSystem;

// An open file, closed when it goes out of scope. A file made by
// FileSystem::createTemporary is a new return being written: it is removed
// when it goes out of scope unless commit() gave it its name. A file the
// file system holds whole in memory is read, told and positioned here,
// without a call to the file system, and a new return it builds in memory
// is written here the same way: a return is read and written a few bytes at
// a time, a thousand times and more.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept { *this = static_cast<File&&>(other); }
  File& operator=(File&& other) noexcept;
  ~File() { release(); }

  bool isOpen() const { return fs_ != nullptr; }
  // Reads up to n bytes into `data`; `count` is short only at the end.
  Status read(uint8_t* data, size_t n, size_t& count);
  // Writes all n bytes or fails.
  Status write(const uint8_t* data, size_t n) {
    if (uint8_t* space = spaceFor(n); space != nullptr) {
      copyBytes(space, data, n);
      filled_ += n;
      return okStatus();
    }
    return writeThrough(data, n);
  }
  // While a new return is built in memory: room for n bytes after what is
  // written, to be filled in place and then kept, as far as wanted, with
  // wrote(). Null when the room cannot take them: write() then goes on
  // through the file system.
  uint8_t* spaceFor(size_t n) { return room_ != nullptr && n <= roomSize_ - filled_ ? room_ + filled_ : nullptr; }
  void wrote(size_t n) { filled_ += n; }
  Status tell(long& position);
  // Positions from the start of the file.
  Status seek(long offset);
  // While the file is held in memory: its bytes from the position on, read
  // in place, and true. False for a file the file system serves.
  bool view(const uint8_t*& data, size_t& available) const {
    if (image_ == nullptr) return false;
    size_t at = position_ < imageLength_ ? position_ : imageLength_;
    data = image_ + at;
    available = imageLength_ - at;
    return true;
  }
  // Moves the position on by `n` bytes of a view.
  void skip(size_t n) { position_ += n; }
  // Closes now and says whether everything written reached the host.
  Status close();
  // A temporary file: gives it the name `newPath`. Without `replace` the
  // name must be free when the file takes it, whatever was known of it
  // before: kExists when it is taken, and the file then stays open and
  // uncommitted, so that it can be committed again as a replacement once
  // the user agrees. With `replace` its data reaches the disk first, it
  // takes the owner, permission bits and extended attributes (ACL) of the
  // file it replaces, and replaces it in one step. Otherwise closed in
  // every case, and removed when this fails.
  Status commit(const char* newPath, bool replace);

  // For implementations of the interfaces below.
  FileHandle handle() const { return handle_; }
  void attach(FileSystem& fs, FileHandle handle, bool temporary);
  // Gives the handle up without closing it.
  FileHandle detach();

 private:
  // Hands the position reached in memory, or what was written in place,
  // back to the file system, which serves the file from there on.
  Status leaveMemory();
  // Takes the room the file system offers for writing in place.
  void takeRoom();
  // A write the room cannot take.
  Status writeThrough(const uint8_t* data, size_t n);
  // Closes (or removes a temporary file) without telling how it went.
  void release();
  FileSystem* fs_ = nullptr;
  FileHandle handle_ = kNoFile;
  bool temporary_ = false;
  // The file's bytes, while the file system holds them whole.
  const uint8_t* image_ = nullptr;
  size_t imageLength_ = 0;
  size_t position_ = 0;
  // The room at the end of a file being written, while the file system
  // builds it in memory, and how much of it is filled.
  uint8_t* room_ = nullptr;
  size_t roomSize_ = 0;
  size_t filled_ = 0;
};

// Files and folders.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an ordinary file. kNotAFile for a folder, a FIFO or a device;
  // kReadOnly for update or creation of a file without write permission.
  Status open(const char* path, OpenMode mode, File& file);
  // The file a new return is written into before it takes its name: in the
  // folder of `newPath` (so that taking the name stays on one file system),
  // without a name where the host allows it, otherwise hidden from every
  // search by a leading period and under a name that no file has, so that
  // nothing already there is opened, emptied or followed. Its permission
  // bits and extended attributes are those of the file standing at
  // `newPath`, with that file's owner and group where the process may set
  // them (a failure to keep them fails this); when there is none, those of
  // `model` (the old return) less the umask.
  Status createTemporary(const char* newPath, const File& model, File& file);

  // Opens the folder at `path` for the rest of the run: every later
  // operation on a file directly in it goes through this handle, so that a
  // folder renamed, or swapped for a link, meanwhile changes nothing of
  // where the run reads and writes. kNotFound when no folder stands there;
  // another failure when it cannot be looked at or read.
  virtual Status holdFolder(const char* path);
  virtual Status remove(const char* path) = 0;
  // What stands at the path, found without opening it.
  virtual PathKind pathKind(const char* path) = 0;
  // Makes lasting the changes of names in every folder that a commit or a
  // removal touched since the last call (one sync per folder); the first
  // failure is returned, and every folder is still tried.
  virtual Status syncFolders() = 0;

  // 1 for A, 2 for B, and so on.
  virtual int currentDrive() = 0;
  // Fills `path` with the drive letter, ":\" and the current directory of
  // that drive without leading or trailing backslash (C:\ at the root).
  virtual void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) = 0;

  // The handle layer under File, for implementations and decorators of
  // this interface; the program itself works with File objects.
  // The whole content of a file opened for reading, when it is held in
  // memory: valid until the file is written to, positioned through this
  // interface or closed. False by default.
  virtual bool memoryImage(FileHandle file, const uint8_t*& data, size_t& length);
  // The room left at the end of a file being written in memory, which the
  // File fills in place: valid until the next call on the handle, before
  // which filledInPlace says how many bytes of it were written. False by
  // default.
  virtual bool memoryRoom(FileHandle file, uint8_t*& room, size_t& size);
  virtual void filledInPlace(FileHandle file, size_t n);
  virtual Status openHandle(const char* path, OpenMode mode, FileHandle& file) = 0;
  virtual Status createTemporaryHandle(const char* newPath, FileHandle model, FileHandle& file) = 0;
  virtual Status read(FileHandle file, uint8_t* data, size_t n, size_t& count) = 0;
  virtual Status write(FileHandle file, const uint8_t* data, size_t n) = 0;
  virtual Status tell(FileHandle file, long& position) = 0;
  virtual Status seek(FileHandle file, long offset) = 0;
  // Releases the handle in every case.
  virtual Status close(FileHandle file) = 0;
  // As File::commit: the handle stays open only when this gives kExists.
  virtual Status commitTemporary(FileHandle file, const char* newPath, bool replace) = 0;
  // Closes and removes a temporary file that is not wanted.
  virtual Status discardTemporary(FileHandle file) = 0;
};

// The search for returns: ordinary files matching DOS wildcards, without
// regard to letter case, in ascending order of their upper-cased names.
class ReturnSearch {
 public:
  virtual ~ReturnSearch() = default;
  // Starts a new search (ending any earlier one) and gives its first match,
  // as it stands on disk. kNotFound when nothing matches; another failure
  // when the folder cannot be read, at once or part-way: a listing cut
  // short is never taken for the whole.
  virtual Status findFirst(const char* pattern, char (&name)[kFileNameSize]) = 0;
  // The next match of the search; kNotFound after the last.
  virtual Status findNext(char (&name)[kFileNameSize]) = 0;
};

// The labels output: a printer device name ("LPT1", "PRN"), the discard
// device "NUL", or a file that is created or emptied.
class LabelsDevice {
 public:
  virtual ~LabelsDevice() = default;
  // The file is written and closed like any other; closing reports a
  // printer job that failed.
  virtual Status openLabelsOutput(const char* name, File& file) = 0;
  // A short reason for the last failure of a labels output (the spooler's
  // own words), or an empty string.
  virtual const char* lastFailureReason() = 0;
};

}  // namespace rollfwd
