// The file services on a POSIX host: DOS-shaped paths mapped and resolved by
// posix_paths.h, the folders held, returns read whole, new returns begun
// (posix_new_return.h) and made durable a group at a time, the search for
// returns (posix_search.h), the labels output (posix_labels_file.h) and the
// report (posix_report_file.h).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/dos_names.h"
#include "host/file_system.h"
#include "host/host_file_system.h"
#include "host/posix/posix_paths.h"
#include "host/posix/posix_search.h"
#include "host/report_file.h"

namespace rollfwd {

struct NewReturnGroup;

class PosixFileSystem : public HostFileSystem {
 public:
  PosixFileSystem();
  // Stops the background sync. The files it handed out close (a new return
  // not committed is removed) when they go, whether before or after it.
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  // Opens the folder once for the run (posix_paths.h holdDirectory): every
  // file directly in it is reached through that handle from then on.
  Status holdFolder(const char* path) override;
  // The typed spelling is resolved (Spelling::kTyped) and the program's
  // spelling kept as its alias.
  Status holdTypedFolder(const char* path, const char* typed) override;
  std::string hostPathOf(const char* path) override;
  Status remove(const char* path) override;
  PathKind pathKind(const char* path) override;
  // The device and inode number, and the real path (the folder's real path
  // and the name as created for a file not there yet).
  FileIdentity identify(const char* path) override;
  // With the file's device, inode and write bits, looked at as pathKind
  // looks (a link followed).
  PathKind standingFile(const char* path, StandingFile& facts) override;
  // One syncfs() for each file system the written returns are on; where
  // the host has no syncfs, fdatasync() of each.
  Status makeWrittenDurable() override;
  // Unnamed files wait for their names with their descriptors open: half
  // of the descriptors left beside the run's own 64 (none under a limit of
  // 129), at most 1024.
  size_t groupCommitRoom() override;
  bool leftBehind(std::string& name, Status& why) override;
  Status syncFolders() override;
  // Always drive C (3): the host has that one drive.
  int currentDrive() override;
  void currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) override;

  // Read in one call, without waiting on the disk where the page cache
  // holds the file (readWhole).
  Status readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) override;
  // Unnamed where the host allows it (O_TMPFILE and /proc); otherwise named
  // .NAME.<host>-<process>-<count>.TMP beside the new return, removed by an
  // interrupting signal (host/posix/posix_interruption.h).
  Status createNewReturn(const char* newPath, const FileFacts& model, std::unique_ptr<NewReturn>& file) override;

  Status findFirst(const char* pattern, char (&name)[kFileNameSize]) override;
  Status findNext(char (&name)[kFileNameSize]) override;
  void namesPassedOver(std::vector<std::string>& names) override;

  // posix_labels_file.h openLabelsFile.
  Status openLabelsOutput(const char* name, std::unique_ptr<OutputFile>& file) override;

  // posix_report_file.h openReportFile and openTextReportFile.
  Status openReport(const char* hostPath, std::unique_ptr<ReportFile>& file) override;
  Status openTextReport(const char* hostPath, std::unique_ptr<ReportFile>& file) override;
  FileIdentity identifyReport(const char* hostPath) override;

 private:
  // Reads the open file whole into `bytes`, which is empty; `size` is what
  // it held when it was opened.
  Status readWhole(int fd, off_t size, ByteBuffer& bytes);

  // Shared with every new return begun, which may outlive this.
  std::shared_ptr<NewReturnGroup> group_;
  PathResolver& resolver_;
  PosixSearch search_;
  // The host path of the return last read as kReadReturn: the old return
  // that the next new return is made from.
  std::string lastReturnRead_;
};

// ---- opening entries ----
// What the host's files have in common, for the room's other files.

constexpr mode_t kPermissionBits = 0777;

inline bool missingEntry(int error) { return error == ENOENT || error == ENOTDIR; }

// Whether the entry itself is a symbolic link, whatever it leads to.
inline bool isLink(EntryAt at) {
  struct stat st;
  return ::fstatat(at.folder, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// No write permission for anyone makes a file read-only, for root as well.
inline bool writable(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

// 0, or EACCES for a link on the way to an entry reached by a whole path
// that the rule of shared folders (posix_shared_folders.h) does not let
// through. A held folder was checked when it was opened.
int checkFolderLinks(EntryAt at);

// Opens the entry with `flags` and fills `st` from what was opened, or
// gives -1 with errno set. A symbolic link there is followed only when its
// owner is this process's user, or in a shared folder the folder's owner
// (posix_shared_folders.h), or elsewhere owns what it points to: a link
// that another user planted leads nowhere (EACCES), whoever runs the
// program. The links on the way to the entry go by the same rule. What is
// opened must be what was looked at, so a link swapped meanwhile is
// refused too.
int openFollowingSafely(EntryAt at, int flags, struct stat& st, int createFlags = 0);

// Opens an ordinary file without blocking on the way (a FIFO with no writer,
// a device) and refuses anything else (kNotAFile, which is no failure of the
// host). `st` tells what was opened. The descriptor is still non-blocking,
// which changes nothing for an ordinary file read whole; one written as a
// stream is made blocking (makeBlocking).
Status openOrdinary(EntryAt at, int access, int& fd, struct stat& st);

// 0 or the host's error.
int makeBlocking(int fd);

// Writes all n bytes to the descriptor; 0 or the host's error.
int writeAll(int fd, const uint8_t* data, size_t n);

}  // namespace rollfwd
