// The file services the program uses, behind small interfaces split by
// concern (files and folders, the search for returns, the labels output) so
// that the product code never touches the host directly and tests can run on
// in-memory files (and make the Nth operation fail). A file is read whole in
// one call; a new return is handed over whole, in one call, to be written
// the safe way; only the labels output is written piece by piece. Every
// failure comes back as a Status that keeps the host's reason.
//
// Paths handed to these services are DOS-shaped strings as the program builds
// them (drive letter, backslashes, 8.3 names); the host implementation maps
// them onto host paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/byte_buffer.h"
#include "host/status.h"

namespace rollfwd {

// How a file is opened for reading. Opening never blocks and takes only
// ordinary files: a FIFO, a device or a folder at the path makes it fail.
enum class OpenMode {
  kReadText,  // "r": a text file
  // The control file: as kReadText, at the path the user spelled (found as
  // holdTypedFolder finds a folder), and not obeyed when another user
  // planted it in a shared folder (host/posix/posix_shared_folders.h on POSIX).
  kReadControl,
  // Old returns, returns read for labels and a new return about to be
  // replaced: read only, so that a return on a read-only medium still
  // converts; fails on a file marked read-only (no write permission for
  // anyone), as "r+b" fails on one on DOS.
  kReadReturn,
  // A new return about to be replaced: opened and refused as kReadReturn
  // would, but nothing of it is read.
  kCheckReturn,
};

// The largest file taken as a return: positions in a return's bytes are
// 32-bit. A larger one is refused when it is opened to be read (EFBIG),
// before any room is taken for it.
constexpr uint64_t kLargestReturnSize = UINT32_MAX;

// What stands at a path.
enum class PathKind {
  kAbsent,
  kFile,   // an ordinary file (or a link to one)
  kOther,  // a folder, a FIFO, a device, a socket
};

// Longest DOS file name with extension (8 + 1 + 3) and its NUL.
constexpr size_t kFileNameSize = 13;
// currentDirectory() result: drive, colon, backslash, 63 characters, NUL.
constexpr size_t kCurrentDirectorySize = 67;

// What reading a file found besides its bytes.
struct FileFacts {
  int permissionBits = -1;  // the file's permission bits, when known
  // Its owner and group, where the host has them: a replacement made from
  // this file grants no one more than it does.
  int64_t owner = -1;
  int64_t group = -1;
  bool opened = false;      // the file was opened, whether or not it was read
};

// Who the file at a path is, so that two paths to one file are told from two
// files: the host's identity of the file where one stands there (links
// followed), and the host path the path comes to, links followed and its
// last component as an open would find it, where the host can tell (empty
// when it cannot). Looked at only, never opened to read or write.
struct FileIdentity {
  bool exists = false;
  uint64_t device = 0;
  uint64_t file = 0;
  std::string resolvedPath;
};
// The same file by identity where both stand, or by the host path both
// come to.
inline bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists && b.exists) return a.device == b.device && a.file == b.file;
  return !a.resolvedPath.empty() && a.resolvedPath == b.resolvedPath;
}
// What stands at a new return's name, as the question about it sees it:
// the kind, whether anyone may write it, and which file it is (0 and 0
// where the host cannot tell).
struct StandingFile {
  PathKind kind = PathKind::kAbsent;
  bool writable = true;
  uint64_t device = 0;
  uint64_t identity = 0;
};

// An output written piece by piece: the labels output. Closed, without
// telling how it went, when it goes out of scope.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all n bytes or fails.
  virtual Status write(const uint8_t* data, size_t n) = 0;
  // Closes now and says whether everything written reached the host.
  virtual Status close() = 0;
};

// A new return that FileSystem::createNewReturn began: removed when it goes
// out of scope unless commit() gave it its name.
class NewReturn {
 public:
  virtual ~NewReturn() = default;
  // Writes the n bytes and gives the file the name `newPath`. Without
  // `replace` the name must be free when the file takes it, whatever was
  // known of it before: kExists when it is taken, and the file then stays
  // uncommitted, so that it can be committed again as a replacement once
  // the user agrees. With `replace` its data reaches the disk first, it
  // takes what the file it replaces has of owner, permission bits and
  // extended attributes (ACL), as far as that grants no one more than the
  // old return it was made from, and replaces it in one step. Otherwise it is done
  // with in every case, and removed when this fails.
  virtual Status commit(const char* newPath, const uint8_t* data, size_t n, bool replace) = 0;
  // Removes it now and says whether that worked.
  virtual Status discard() = 0;

  // Group commit, where the host offers it: the new return's bytes are
  // written now and it stays without a name; FileSystem::makeWrittenDurable
  // then makes the data of every such return durable in one step, and
  // commit() (its data already in, `data` unused) gives each its name
  // without waiting for the disk again. A host that cannot says false here,
  // and each commit waits for its own data before the name.
  virtual bool joinsGroupCommit() { return false; }
  // The first step of a group commit: all n bytes into the file, no name.
  virtual Status write(const uint8_t* data, size_t n);
  // A replacement whose question saw `asked` at the name: like commit()
  // with `replace`, but kExists when another file stands there now (it is
  // to be asked about again), kNotAFile when it is no ordinary file any
  // more and kReadOnly when it became read-only (refused as before the
  // question); in those cases the file stays uncommitted, as after kExists.
  virtual Status commitOver(const char* newPath, const uint8_t* data, size_t n, const StandingFile& asked);
};


// Files and folders.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Reads the ordinary file at `path` whole into `bytes` (cleared first).
  // kNotAFile for a folder, a FIFO or a device; for kReadReturn, kReadOnly
  // for a file without write permission. A read that fails after the file
  // was opened (facts.opened) leaves in `bytes` what came before it.
  virtual Status readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) = 0;
  // Begins the new return that will stand at `newPath`: in its folder (so
  // that taking the name stays on one file system), without a name where
  // the host allows it, otherwise hidden from every search by a leading
  // period and under a name that no file has, so that nothing already there
  // is opened, emptied or followed. Its permission bits and extended
  // attributes are those of the file standing at `newPath`, and that
  // file's owner and group, as far as they grant no one more than `model`
  // (the old return) does (a failure to set them fails this); when there
  // is none, those of `model` less the umask.
  virtual Status createNewReturn(const char* newPath, const FileFacts& model,
                                 std::unique_ptr<NewReturn>& file) = 0;
  // Opens the folder at `path` for the rest of the run: every later
  // operation on a file directly in it goes through this handle, so that a
  // folder renamed, or swapped for a link, meanwhile changes nothing of
  // where the run reads and writes. kNotFound when no folder stands there;
  // another failure when it cannot be looked at or read.
  virtual Status holdFolder(const char* path);
  // The same for a folder the user named: `typed` is the path as the user
  // spelled it, before upper-casing, and an entry spelled exactly so wins
  // over its letter-case twins; `path`, the program's spelling of it,
  // reaches the folder found from then on. Two or more twins and none
  // spelled exactly so: kNotFound, with the reason in its message. By
  // default, holdFolder(path), for a host that ignores letter case.
  virtual Status holdTypedFolder(const char* path, const char* typed);
  // The host path of what stands at `path` (DOS-shaped, or a host path
  // relative to the working folder), whole from the root and spelled as the
  // host spells it, so that a person can find it there; the path as given
  // when the host cannot tell.
  virtual std::string hostPathOf(const char* path);
  virtual Status remove(const char* path) = 0;
  // What stands at the path, found without opening it.
  virtual PathKind pathKind(const char* path) = 0;
  // Who the file at the path is (a labels output or the control file), as
  // a file created or opened there would be found.
  virtual FileIdentity identify(const char* path) = 0;
  // The same, with what a question about a new return's name must see
  // again at the commit (StandingFile); by default the kind alone.
  virtual PathKind standingFile(const char* path, StandingFile& facts);
  // Makes the data of every new return written for a group commit
  // (NewReturn::write) and not yet named durable, in one step where the
  // host can (one sync of each file system they are on) and one file at a
  // time where it cannot. A failure is every such return's: none may take
  // its name.
  virtual Status makeWrittenDurable();
  // How many new returns may wait for their names at once in a group
  // commit: 0 where the host has none.
  virtual size_t groupCommitRoom() { return 0; }
  // A temporary file of a new return that could not be removed (a share
  // that refused it): its path as the program spells paths, and the host's
  // reason. Each is told once; false when there is none left to tell.
  virtual bool leftBehind(std::string& name, Status& why) {
    (void)name;
    (void)why;
    return false;
  }
  // Makes lasting the changes of names in every folder that a commit or a
  // removal touched since the last call (one sync per folder); the first
  // failure is returned, and every folder is still tried.
  virtual Status syncFolders() = 0;

  // 1 for A, 2 for B, and so on.
  virtual int currentDrive() = 0;
  // Fills `path` with the drive letter, ":\" and the current directory of
  // that drive without leading or trailing backslash (C:\ at the root).
  virtual void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) = 0;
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
  // The names the last search passed over although its pattern takes their
  // 8.3 shape, because they are no DOS names: names on the host that code
  // page 437 cannot spell, with '?' for each character it cannot. Each once.
  virtual void namesPassedOver(std::vector<std::string>& names) { names.clear(); }
};

// The labels output: a printer device name ("LPT1", "PRN"), the discard
// device "NUL", or a file that is created or emptied.
class LabelsDevice {
 public:
  virtual ~LabelsDevice() = default;
  // Closing reports a printer job that failed; a failure of the spooler
  // comes with its own words as the reason (Status::message).
  virtual Status openLabelsOutput(const char* name, std::unique_ptr<OutputFile>& file) = 0;
};

}  // namespace rollfwd
