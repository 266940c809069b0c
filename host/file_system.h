// The file services the program uses, behind one small interface so that the
// product code never touches the host directly and tests can run on in-memory
// files (and make the Nth operation fail).
//
// Paths handed to these services are DOS-shaped strings as the program builds
// them (drive letter, backslashes, 8.3 names); the host implementation maps
// them onto host paths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rollfwd {

// The stream modes the program opens files in.
// Opening never blocks and takes only ordinary files: a FIFO, a device or a
// folder at the path makes the open fail.
enum class OpenMode {
  kReadText,      // "r": the control file
  kReadUpdate,    // "r+b": old returns and returns read for labels; fails on read-only files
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

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Returns kNoFile when the file cannot be opened in that mode.
  virtual FileHandle open(const char* path, OpenMode mode) = 0;
  // Reads up to n bytes; returns the count read (short only at the end of the
  // file) or -1 on a read error.
  virtual long read(FileHandle file, uint8_t* data, size_t n) = 0;
  // Writes all n bytes or reports failure.
  virtual bool write(FileHandle file, const uint8_t* data, size_t n) = 0;
  // Current position from the start, or -1 on error.
  virtual long tell(FileHandle file) = 0;
  // Positions from the start of the file.
  virtual bool seek(FileHandle file, long offset) = 0;
  // Pushes buffered writes to the host; false when they cannot be written.
  virtual bool flush(FileHandle file) = 0;
  // Releases the handle in every case; false when buffered data could not be
  // written or the close itself failed.
  virtual bool close(FileHandle file) = 0;

  virtual bool remove(const char* path) = 0;
  // Moves `from` onto `to`, replacing `to` if it exists.
  virtual bool rename(const char* from, const char* to) = 0;
  // Existence test of a path (a drive root, a directory or a file).
  virtual bool pathExists(const char* path) = 0;
  // What stands at the path, found without opening it.
  virtual PathKind pathKind(const char* path) = 0;

  // The file a new return is written into before it takes its name: in the
  // folder of `newPath` (so the final rename stays on one file system),
  // hidden from every search by a leading period, and under a name that no
  // file has, so that nothing already there is opened, emptied or followed.
  // Its permission bits are those of the file standing at `newPath`, with
  // that file's owner and group where the process may set them; when there
  // is none, those of the open file `model` (the old return) less the
  // umask. kNoFile when it cannot be created.
  virtual FileHandle createTemporary(const char* newPath, FileHandle model) = 0;
  // Gives a complete temporary file the name `newPath`, replacing the file
  // there. With `durable` its data reaches the disk before the rename, so
  // that after a power loss the name holds the old file or all of the new
  // one. The handle is released in every case, and on failure the
  // temporary file is removed.
  virtual bool commitTemporary(FileHandle file, const char* newPath, bool durable) = 0;
  // Closes and removes a temporary file that is not wanted.
  virtual bool discardTemporary(FileHandle file) = 0;
  // Makes lasting the changes of names in every folder that a commit or a
  // removal touched since the last call (one sync per folder).
  virtual bool syncFolders() = 0;

  // Directory search over ordinary files with DOS wildcards. findFirst starts
  // a new search (ending any earlier one); each match's name, as it stands on
  // disk, is copied into `name`. Both return false when there is no (further)
  // match.
  virtual bool findFirst(const char* pattern, char (&name)[kFileNameSize]) = 0;
  virtual bool findNext(char (&name)[kFileNameSize]) = 0;

  // 1 for A, 2 for B, and so on.
  virtual int currentDrive() = 0;
  // Fills `path` with the drive letter, ":\" and the current directory of
  // that drive without leading or trailing backslash (C:\ at the root).
  virtual void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) = 0;

  // The labels output: a printer device name ("LPT1", "PRN"), the discard
  // device "NUL", or a file that is created or emptied. Written with write()
  // and ended with close(), which reports a printer job that failed.
  virtual FileHandle openLabelsOutput(const char* name) = 0;
  // A short reason for the last failure of a labels output (the spooler's
  // own words), or an empty string.
  virtual const char* lastFailureReason() = 0;
};

}  // namespace rollfwd
