#include "host/posix/posix_file_system.h"

// Divisions, in order:
//   opening entries         the safe opens the room's files share
//   the background sync     SPEED: a helper thread's syncfs while the run converts
//   the group commit        one sync for the new returns written together
//   the folders held        the file system made, folders held, host paths
//   reading whole           SPEED: the page cache asked first, one read a file
//   kinds and identity      what stands at a path, and which file it is
//   new returns begun       the name resolved, then posix_new_return.h
//   removal and syncs       removing, temporaries left behind, folders synced, drives
//   the other services      the search, the labels output and the report

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/posix/posix_calls.h"
#include "host/posix/posix_encoding.h"
#include "host/posix/posix_error.h"
#include "host/posix/posix_labels_file.h"
#include "host/posix/posix_new_return.h"
#include "host/posix/posix_report_file.h"
#include "host/posix/posix_shared_folders.h"

namespace rollfwd {

// ---- opening entries ----

int checkFolderLinks(EntryAt at) {
  if (at.folder != AT_FDCWD || std::strchr(at.name, '/') == nullptr) return 0;
  return checkLinksOnPath(std::string(hostPathParts(at.name).directory));
}

int openFollowingSafely(EntryAt at, int flags, struct stat& st, int createFlags) {
  if (int error = checkFolderLinks(at); error != 0) {
    errno = error;
    return -1;
  }
  int fd = ::openat(at.folder, at.name, flags | createFlags | O_NOFOLLOW, 0666);
  if (fd < 0 && errno != ELOOP) return -1;
  if (fd >= 0) {
    if (::fstat(fd, &st) == 0) return fd;
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  struct stat link, target;
  if (::fstatat(at.folder, at.name, &link, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISLNK(link.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  if (::fstatat(at.folder, at.name, &target, 0) != 0) return -1;
  struct stat folder;
  if (int error = statFolderOf(at.folder, at.name, folder); error != 0) {
    errno = error;
    return -1;
  }
  const bool follow = link.st_uid == ::geteuid() ||
                      (isSharedFolder(folder) ? mayFollowLinkIn(folder, link) : link.st_uid == target.st_uid);
  if (!follow) {
    errno = EACCES;
    return -1;
  }
  fd = ::openat(at.folder, at.name, flags);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || st.st_dev != target.st_dev || st.st_ino != target.st_ino) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

Status openOrdinary(EntryAt at, int access, int& fd, struct stat& st) {
  fd = openFollowingSafely(at, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, st);
  if (fd < 0) return lastPosixError();
  if (S_ISREG(st.st_mode)) return okStatus();
  ::close(fd);
  fd = -1;
  return failure(StatusCode::kNotAFile);
}

int makeBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  if ((flags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

int writeAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t done = posixCalls().write(fd, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += done;
    n -= static_cast<size_t>(done);
  }
  return 0;
}

// ---- the background sync ----

std::unique_ptr<BackgroundSync> BackgroundSync::start(int fd, dev_t device) {
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  std::unique_ptr<BackgroundSync> sync(new BackgroundSync());
  sync->fd_ = own;
  sync->device_ = device;
  sync->closeAtMost_ = std::min<size_t>(128, groupCommitRoomOfHost() / 4);
  // Started with every signal blocked, which it keeps.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  sync->started_ = pthread_create(&sync->thread_, nullptr, &BackgroundSync::helperMain, sync.get()) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!sync->started_) return nullptr;
  return sync;
}

void* BackgroundSync::helperMain(void* self) {
  static_cast<BackgroundSync*>(self)->syncWhileWritten();
  return nullptr;
}

uint64_t BackgroundSync::noteWritten(dev_t device, size_t bytes) {
  if (device != device_) return 0;
  uint64_t count;
  bool start;
  {
    std::lock_guard<std::mutex> held(lock_);
    count = ++written_;
    bytesSinceStart_ += bytes;
    start = bytesSinceStart_ >= kBytesBetweenSyncs;
  }
  if (start) changed_.notify_all();
  return count;
}

int BackgroundSync::waitFor(uint64_t last) {
  std::unique_lock<std::mutex> held(lock_);
  if (covered_ < last) {
    wanted_ = last;
    changed_.notify_all();
    changed_.wait(held, [&] { return covered_ >= last; });
  }
  return std::exchange(error_, 0);
}

void BackgroundSync::closeLater(int fd) {
  {
    std::lock_guard<std::mutex> held(lock_);
    if (toClose_.size() < closeAtMost_) {
      toClose_.push_back(fd);
      fd = -1;
    }
  }
  if (fd >= 0) {
    ::close(fd);
  } else {
    changed_.notify_all();
  }
}

void BackgroundSync::syncWhileWritten() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    const auto syncDue = [&] {
      return written_ > covered_ && (wanted_ > covered_ || bytesSinceStart_ >= kBytesBetweenSyncs);
    };
    changed_.wait(held, [&] { return stop_ || syncDue() || !toClose_.empty(); });
    if (stop_) return;
    // A sync waited for goes first.
    if (!toClose_.empty() && wanted_ <= covered_) {
      const int replaced = toClose_.back();
      toClose_.pop_back();
      held.unlock();
      ::close(replaced);
      held.lock();
      continue;
    }
    if (!syncDue()) continue;
    const uint64_t start = written_;
    bytesSinceStart_ = 0;
    held.unlock();
    const int result = posixCalls().syncfs(fd_) == 0 ? 0 : errno;
    held.lock();
    if (result != 0 && error_ == 0) error_ = result;
    covered_ = start;
    changed_.notify_all();
  }
}

BackgroundSync::~BackgroundSync() {
  {
    std::lock_guard<std::mutex> held(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (started_) pthread_join(thread_, nullptr);
  for (int replaced : toClose_) ::close(replaced);
  if (fd_ >= 0) ::close(fd_);
}

// ---- the group commit ----

Status NewReturnGroup::makeWrittenDurable() {
  // One sync of the file system waits for every return written at once
  // (and for anything else written there meanwhile, which costs little):
  // far fewer waits for the disk than one for each file.
  std::vector<dev_t> synced;
  int firstError = 0;
  const auto waiting = [](const PosixNewReturn* file) {
    return file->written_ && !file->durable_ && file->durableError_ == 0;
  };
  if (backgroundSync != nullptr) {
    // Waits for a sync begun after the last of them was written.
    uint64_t last = 0;
    for (const PosixNewReturn* file : open) {
      if (waiting(file)) last = std::max(last, file->writtenAt_);
    }
    int error = last != 0 ? backgroundSync->waitFor(last) : 0;
    // Where the helper cannot sync, each file is synced below.
    if (error == ENOSYS) last = 0;
    for (PosixNewReturn* file : open) {
      if (last == 0 || !waiting(file) || file->writtenAt_ == 0) continue;
      if (error == 0) {
        file->durable_ = true;
      } else {
        // A sync that failed may have lost any file of that file system.
        file->durableError_ = error;
        if (firstError == 0) firstError = error;
      }
    }
  }
  for (PosixNewReturn* file : open) {
    if (!waiting(file)) continue;
    struct stat st;
    int error = ::fstat(file->fd_, &st) != 0 ? errno : 0;
    if (error == 0 && std::find(synced.begin(), synced.end(), st.st_dev) == synced.end()) {
      if (posixCalls().syncfs(file->fd_) == 0) {
        synced.push_back(st.st_dev);
      } else if (errno == ENOSYS) {
        error = posixCalls().fdatasync(file->fd_) == 0 ? 0 : errno;
      } else {
        error = errno;
      }
    }
    if (error != 0) {
      // A sync that failed may have lost any file of that file system.
      file->durableError_ = error;
      if (firstError == 0) firstError = error;
      continue;
    }
    file->durable_ = true;
  }
  if (firstError != 0) {
    for (PosixNewReturn* file : open) {
      if (file->written_ && file->durableError_ == 0) {
        file->durable_ = false;
        file->durableError_ = firstError;
      }
    }
  }
  return firstError == 0 ? okStatus() : posixError(firstError);
}

// ---- the folders held ----

PosixFileSystem::PosixFileSystem()
    : group_(std::make_shared<NewReturnGroup>()), resolver_(group_->resolver), search_(resolver_) {}

PosixFileSystem::~PosixFileSystem() { group_->backgroundSync.reset(); }

Status PosixFileSystem::holdFolder(const char* path) {
  std::string host;
  if (!mapDosPath(path, host) || host.empty()) return posixError(ENOENT);
  int error = resolver_.holdDirectory(host);
  return error == 0 ? okStatus() : posixError(error);
}

Status PosixFileSystem::holdTypedFolder(const char* path, const char* typed) {
  std::string host, typedHost;
  if (!mapDosPath(path, host) || host.empty() || !mapDosPath(typed, typedHost) || typedHost.empty()) {
    return posixError(ENOENT);
  }
  int error = resolver_.holdDirectory(typedHost, Spelling::kTyped, host);
  if (error != 0 && resolver_.ambiguous()) return hostFailure(StatusCode::kNotFound, kCaseTwinsReason);
  return error == 0 ? okStatus() : posixError(error);
}

std::string PosixFileSystem::hostPathOf(const char* path) {
  std::string host, resolved;
  if (!mapDosPath(path, host) || host.empty()) return path;
  if (!resolver_.resolveExisting(host, resolved, Spelling::kTyped)) resolved = host;
  if (resolved[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr || cwd[0] != '/') return path;
    std::string relative = resolved;
    resolved = cwd;
    while (relative.compare(0, 2, "./") == 0) relative.erase(0, 2);
    if (relative != ".") {
      if (resolved.back() != '/') resolved += '/';
      resolved += relative;
    }
  }
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  // Back into the program's code page 437, as every path it shows.
  std::string text;
  readHostText(resolved, text);
  return text;
}

// ---- reading whole ----

Status PosixFileSystem::readWhole(int fd, off_t size, ByteBuffer& bytes) {
  // One byte more than the file held when it was opened: a read that gives
  // fewer than asked has met the end, so the file comes in one call. The
  // caller reserved that room.
  const size_t expected = size > 0 ? static_cast<size_t>(size) : 0;
  bytes.extend(expected + 1);
  size_t total = 0;
  bool done = false;
  // SPEED: what the page cache holds comes without waiting; a file that had to
  // come from the disk starts reading the next ones ahead of their turn.
  // The kernel declines now and then to serve a cached file without
  // waiting, which costs a second read: while files come from the cache,
  // only every few is asked about, and after a miss every one.
  if (search_.asksTheCache()) {
    struct iovec cached = {bytes.data(), bytes.size()};
    ssize_t got = ::preadv2(fd, &cached, 1, 0, RWF_NOWAIT);
    if (got > 0) total = static_cast<size_t>(got);
    bool missed = got < 0 || total < expected;
    search_.cacheAnswered(missed);
    done = !missed && total < bytes.size();
  }
  while (!done) {
    // A file that grew since it was opened is read to its new end, as far
    // as a return may reach and the memory given allows.
    if (total == bytes.size()) {
      int error = total > kLargestReturnSize ? EFBIG : (bytes.reserve(total) ? 0 : ENOMEM);
      if (error != 0) {
        bytes.shrink(bytes.size() - total);
        return posixError(error);
      }
      bytes.extend(total);
    }
    ssize_t n = ::pread(fd, bytes.data() + total, bytes.size() - total, static_cast<off_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // What came before the failure stays for a reader that can use it.
      int error = errno;
      bytes.shrink(bytes.size() - total);
      return posixError(error);
    }
    total += static_cast<size_t>(n);
    done = total < bytes.size();
  }
  bytes.shrink(bytes.size() - total);
  return okStatus();
}

Status PosixFileSystem::readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) {
  bytes.clear();
  facts = FileFacts{};
  std::string host, resolved;
  if (!mapDosPath(path, host) || host.empty()) return posixError(ENOENT);
  // The exact spelling first (or the directory found for it before): it
  // needs no directory scan. Nothing is ever written to a file read, so it
  // is opened read-only: a return on a write-protected medium is read as
  // DOS reads it.
  int fd = -1;
  struct stat st;
  // The control file's path is the user's: its exact spelling, whole, is
  // tried first, and only the one entry equal to it but for letter case
  // stands in for it.
  const Spelling spelling = mode == OpenMode::kReadControl ? Spelling::kTyped : Spelling::kDerived;
  const bool guess = spelling == Spelling::kDerived && resolver_.knownDirectory(host, resolved);
  const std::string* openedPath = guess ? &resolved : &host;
  EntryAt at = resolver_.entryAt(*openedPath);
  Status opened = openOrdinary(at, O_RDONLY, fd, st);
  if (!opened.ok()) {
    if (opened.code != StatusCode::kNotFound) return opened;
    if (!resolver_.resolveExisting(host, resolved, spelling)) {
      return resolver_.ambiguous() ? hostFailure(StatusCode::kNotFound, kCaseTwinsReason) : opened;
    }
    openedPath = &resolved;
    at = resolver_.entryAt(resolved);
    opened = openOrdinary(at, O_RDONLY, fd, st);
    if (!opened.ok()) return opened;
  }
  // A control file in a shared folder that another user owns is not obeyed.
  if (int error = mode == OpenMode::kReadControl ? refuseForeignFileOpen(fd, st, at.folder, at.name) : 0;
      error != 0) {
    ::close(fd);
    return posixError(error);
  }
  facts.permissionBits = static_cast<int>(st.st_mode & kPermissionBits);
  facts.owner = st.st_uid;
  facts.group = st.st_gid;
  int refused = 0;
  if ((mode == OpenMode::kReadReturn || mode == OpenMode::kCheckReturn) && !writable(st)) {
    refused = EACCES;
  } else if (mode == OpenMode::kCheckReturn) {
    // Nothing of it is read, whatever its size.
  } else if (static_cast<uint64_t>(st.st_size) > kLargestReturnSize) {
    refused = EFBIG;
  } else if (!bytes.reserve(static_cast<size_t>(st.st_size) + 1)) {
    // A file the host cannot give the memory for is one that cannot be
    // opened, like one too large.
    refused = ENOMEM;
  }
  if (refused != 0) {
    ::close(fd);
    return posixError(refused);
  }
  facts.opened = true;
  if (mode == OpenMode::kCheckReturn) {
    ::close(fd);
    return okStatus();
  }
  // The model of a replacement made from it: its ACL is looked at then.
  if (mode == OpenMode::kReadReturn) lastReturnRead_ = *openedPath;
  Status status = readWhole(fd, st.st_size, bytes);
  ::close(fd);
  return status;
}

// ---- kinds and identity ----

PathKind PosixFileSystem::pathKind(const char* path) {
  StandingFile facts;
  return standingFile(path, facts);
}

PathKind PosixFileSystem::standingFile(const char* path, StandingFile& facts) {
  facts = StandingFile{};
  facts.kind = PathKind::kOther;
  std::string host;
  if (!mapDosPath(path, host) || host.empty()) return facts.kind = PathKind::kAbsent;
  // In a folder listed before, the listing tells at one look at the
  // folder's time that most names stand nowhere in it. It is only a hint:
  // a new return's last step refuses a name taken meanwhile all the same.
  std::string target;
  if (resolver_.knownAbsent(host, target)) {
    return facts.kind = PathKind::kAbsent;
  }
  std::string resolved;
  // A path that cannot be looked at (a folder without search permission)
  // is not taken for absent: a file there must not be replaced unasked.
  struct stat st;
  EntryAt at = resolver_.entryAt(resolver_.knownDirectory(host, resolved) ? resolved : host);
  if (::fstatat(at.folder, at.name, &st, 0) != 0) {
    if (!missingEntry(errno)) return facts.kind = PathKind::kOther;
    // A link that leads nowhere holds the name all the same: no file of
    // its own to replace, so it is refused as anything but a file is.
    if (isLink(at)) return facts.kind = PathKind::kOther;
    if (!resolver_.resolveExisting(host, resolved)) {
      // Nor is a name that a listing cut short by an error may not have
      // shown: the return there, if any, is asked about.
      facts.kind = resolver_.listingError(hostPathParts(host).directory) != 0 ? PathKind::kFile : PathKind::kAbsent;
      return facts.kind;
    }
    at = resolver_.entryAt(resolved);
    if (::fstatat(at.folder, at.name, &st, 0) != 0) {
      return facts.kind = missingEntry(errno) && !isLink(at) ? PathKind::kAbsent : PathKind::kOther;
    }
  }
  facts.writable = writable(st);
  facts.device = static_cast<uint64_t>(st.st_dev);
  facts.identity = static_cast<uint64_t>(st.st_ino);
  return facts.kind = S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
}

namespace {

// The identity of what a host path names, and its real path: the folder's
// real path and the name as given when nothing (or a dangling link) stands
// there.
FileIdentity identifyHostPath(const std::string& path) {
  FileIdentity identity;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    identity.exists = true;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.file = static_cast<uint64_t>(st.st_ino);
  }
  if (char* real = ::realpath(path.c_str(), nullptr); real != nullptr) {
    identity.resolvedPath = real;
    std::free(real);
    return identity;
  }
  std::string directory, name;
  splitHostPath(path, directory, name);
  if (char* real = ::realpath(directory.c_str(), nullptr); real != nullptr) {
    joinHostPath(identity.resolvedPath, real, name);
    std::free(real);
  }
  return identity;
}


}  // namespace

FileIdentity PosixFileSystem::identify(const char* path) {
  std::string host, resolved;
  if (!mapDosPath(path, host) || host.empty() || !resolver_.resolveForCreate(host, resolved)) return FileIdentity{};
  return identifyHostPath(resolved);
}

FileIdentity PosixFileSystem::identifyReport(const char* hostPath) {
  return hostPath[0] != '\0' ? identifyHostPath(hostPath) : FileIdentity{};
}

// ---- new returns begun ----

Status PosixFileSystem::createNewReturn(const char* newPath, const FileFacts& model,
                                        std::unique_ptr<NewReturn>& file) {
  std::string host, target;
  if (!mapDosPath(newPath, host) || host.empty()) return posixError(ENOENT);
  // The bits and owner of the file replaced; for a fresh return those of
  // the old one, which the umask narrows as it does every new file.
  struct stat st;
  bool replacing = false;
  // A name the listing still shows free needs no look of its own.
  if (!resolver_.knownAbsent(host, target)) {
    if (!resolver_.resolveForCreate(host, target)) return posixError(ENOENT);
    const EntryAt at = resolver_.entryAt(target);
    replacing = ::fstatat(at.folder, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  }
  // The model's path goes with the new return: its ACL is looked at when
  // the new return replaces a file.
  return PosixNewReturn::begin(group_, newPath, std::move(target), replacing ? &st : nullptr, model,
                               std::exchange(lastReturnRead_, std::string()), file);
}

// ---- removal and syncs ----

Status PosixFileSystem::remove(const char* path) {
  std::string host, resolved;
  if (!mapDosPath(path, host) || host.empty()) return posixError(ENOENT);
  EntryAt at = resolver_.entryAt(host);
  if (posixCalls().unlinkat(at.folder, at.name, 0) == 0) {
    resolver_.noteRemoved(host);
    group_->noteChangedFolder(hostPathParts(host).directory);
    return okStatus();
  }
  if (!missingEntry(errno) || !resolver_.resolveExisting(host, resolved)) return lastPosixError();
  at = resolver_.entryAt(resolved);
  if (posixCalls().unlinkat(at.folder, at.name, 0) != 0) return lastPosixError();
  resolver_.noteRemoved(resolved);
  group_->noteChangedFolder(hostPathParts(resolved).directory);
  return okStatus();
}

bool PosixFileSystem::leftBehind(std::string& name, Status& why) {
  if (group_->leftBehind.empty()) return false;
  name = std::move(group_->leftBehind.front().first);
  why = posixError(group_->leftBehind.front().second);
  group_->leftBehind.erase(group_->leftBehind.begin());
  return true;
}

size_t PosixFileSystem::groupCommitRoom() { return groupCommitRoomOfHost(); }

Status PosixFileSystem::makeWrittenDurable() { return group_->makeWrittenDurable(); }

Status PosixFileSystem::syncFolders() {
  // The helper ends with the group (a later group starts another), so that
  // no thread of this program is left at the hand-over or the run's end.
  if (group_->backgroundSync != nullptr && !group_->anyWritten()) group_->backgroundSync.reset();
  int error = 0;
  for (const std::string& directory : group_->changedFolders) {
    // The held folder itself, wherever it stands now; a handle that only
    // names the folder cannot be synced, and the folder is opened for it.
    int held = resolver_.heldDirectory(directory);
    int fd = held >= 0 ? ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (error == 0) error = errno;
      continue;
    }
    // Some file systems cannot sync a folder at all (EINVAL): nothing to wait for.
    if (posixCalls().fsync(fd) != 0 && errno != EINVAL && error == 0) error = errno;
    ::close(fd);
  }
  group_->changedFolders.clear();
  return error == 0 ? okStatus() : posixError(error);
}

int PosixFileSystem::currentDrive() { return kHostDrive; }

void PosixFileSystem::currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) {
  if (drive == kHostDrive) {
    dosCurrentDirectory(path);
  } else {
    std::snprintf(path, sizeof path, "%c:\\", static_cast<char>('@' + drive));
  }
}

// ---- the other services ----

Status PosixFileSystem::findFirst(const char* pattern, char (&name)[kFileNameSize]) {
  return search_.findFirst(pattern, name);
}

Status PosixFileSystem::findNext(char (&name)[kFileNameSize]) { return search_.findNext(name); }

void PosixFileSystem::namesPassedOver(std::vector<std::string>& names) { search_.namesPassedOver(names); }

Status PosixFileSystem::openLabelsOutput(const char* name, std::unique_ptr<OutputFile>& file) {
  return openLabelsFile(resolver_, name, file);
}

Status PosixFileSystem::openReport(const char* hostPath, std::unique_ptr<ReportFile>& file) {
  return openReportFile(hostPath, file);
}

Status PosixFileSystem::openTextReport(const char* hostPath, std::unique_ptr<ReportFile>& file) {
  return openTextReportFile(hostPath, file);
}

}  // namespace rollfwd
