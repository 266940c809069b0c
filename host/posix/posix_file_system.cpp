#include "host/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "host/cp437.h"
#include "host/dos_names.h"
#include "host/posix/posix_encoding.h"
#include "host/posix/posix_interruption.h"
#include "host/posix/posix_shared_folders.h"

extern char** environ;

namespace rollfwd {
namespace {

// The labels output's buffer: a page of labels goes out in a call or two.
constexpr size_t kStreamBufferSize = 64 * 1024;
// Matches whose reading starts ahead of their turn: two hide the disk's
// latency behind the conversion of the one before.
constexpr size_t kFilesReadAhead = 2;
// Matches read ahead once files in a row had to come from the disk: a cold
// folder keeps the disk busy, while files that the cache only seemed to
// lack (the kernel declines to serve some cached pages without waiting,
// about 3 in 100 cached returns) cost nothing: they come alone or in
// short runs.
constexpr size_t kReadAheadStretch = 32;
constexpr int kMissesBeforeReadAhead = 6;
// While files come from the cache, one in this many is asked about.
constexpr int kFilesPerCacheQuestion = 16;
// The search holds its matches in batches: at least this many, and enough
// that the folder is read this many times at the most.
constexpr size_t kMinimumMatchesKept = 8192;
constexpr size_t kFolderReadsAtMost = 8;
// A directory entry of an 8.3 name takes about this many bytes of the
// directory's size, or more.
constexpr size_t kDirectoryBytesPerEntry = 16;

// The order of the search: by upper-cased name, a name before the longer
// ones it begins, and names equal but for case in byte order.
bool upperLess(const char* a, const char* b) {
  // Bytes that are the same are the same upper-cased: the common start
  // needs no upper-casing.
  size_t i = 0;
  while (a[i] == b[i] && a[i] != '\0') ++i;
  for (; a[i] != '\0' && b[i] != '\0'; ++i) {
    unsigned char x = static_cast<unsigned char>(cp437Upper(a[i]));
    unsigned char y = static_cast<unsigned char>(cp437Upper(b[i]));
    if (x != y) return x < y;
  }
  if (a[i] != '\0' || b[i] != '\0') return a[i] == '\0';
  return std::strcmp(a, b) < 0;
}

bool missingEntry(int error) { return error == ENOENT || error == ENOTDIR; }

constexpr mode_t kPermissionBits = 0777;

// 0, or EACCES for a link on the way to an entry reached by a whole path
// that the rule of shared folders (host/posix/posix_shared_folders.h) does not let
// through. A held folder was checked when it was opened.
int checkFolderLinks(EntryAt at) {
  if (at.folder != AT_FDCWD || std::strchr(at.name, '/') == nullptr) return 0;
  return checkLinksOnPath(std::string(hostPathParts(at.name).directory));
}

// Opens the entry with `flags` and fills `st` from what was opened, or
// gives -1 with errno set. A symbolic link there is followed only when its
// owner is this process's user, or in a shared folder the folder's owner
// (host/posix/posix_shared_folders.h), or elsewhere owns what it points to: a link
// that another user planted leads nowhere (EACCES), whoever runs the
// program. The links on the way to the entry go by the same rule. What is
// opened must be what was looked at, so a link swapped meanwhile is
// refused too.
int openFollowingSafely(EntryAt at, int flags, struct stat& st) {
  if (int error = checkFolderLinks(at); error != 0) {
    errno = error;
    return -1;
  }
  int fd = ::openat(at.folder, at.name, flags | O_NOFOLLOW);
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

// Opens an ordinary file without blocking on the way (a FIFO with no writer,
// a device) and refuses anything else (kNotAFile, which is no failure of the
// host). `st` tells what was opened. The descriptor is still non-blocking,
// which changes nothing for an ordinary file read whole; one written as a
// stream is made blocking (makeBlocking).
Status openOrdinary(EntryAt at, int access, int& fd, struct stat& st) {
  fd = openFollowingSafely(at, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, st);
  if (fd < 0) return hostFailure(errno);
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

// No write permission for anyone makes a file read-only, for root as well.
bool writable(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

// Writes all n bytes to the descriptor; 0 or the host's error.
int writeAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += done;
    n -= static_cast<size_t>(done);
  }
  return 0;
}

// Runs `operation` with SIGPIPE held back, so that a spooler that quit makes
// writing fail with EPIPE instead of ending the program; a SIGPIPE raised
// meanwhile is taken off again.
template <typename Operation>
bool withoutBrokenPipeSignal(Operation operation) {
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigprocmask(SIG_BLOCK, &pipeSignal, &previous);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  bool result = operation();
  if (!wasPending) {
    struct timespec noWait = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

// The first line of what the spooler wrote to its standard error, trimmed.
std::string firstLine(FILE* stream) {
  std::string line;
  if (stream == nullptr || std::fseek(stream, 0, SEEK_SET) != 0) return line;
  for (int c = std::fgetc(stream); c != EOF && c != '\n'; c = std::fgetc(stream)) line.push_back(static_cast<char>(c));
  size_t start = line.find_first_not_of(" \t\r");
  size_t end = line.find_last_not_of(" \t\r");
  return start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
}

// Starts the spooler's program `arguments[0]`, found on the PATH, with the
// descriptors `actions` sets up. This program ignores SIGPIPE, which a spawn
// would hand on: the child gets the signals as this program was given them.
// The spawn's error number, or 0.
int spawnSpoolerProgram(posix_spawn_file_actions_t& actions, char* const* arguments, pid_t& process) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  signalsAsGivenForSpawn(&attributes);
  process = -1;
  int result = ::posix_spawnp(&process, arguments[0], &actions, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

// True when the spooler's default destination passes a job through a
// filter that reads text (any queue but a raw one, which CUPS describes as
// the "Local Raw Printer"). lpoptions tells; when it cannot, the labels go
// as they are, and lp says what is wrong.
bool defaultQueueReadsText() {
  FILE* out = std::tmpfile();
  if (out == nullptr) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ::fileno(out), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char program[] = "lpoptions";
  char* arguments[] = {program, nullptr};
  pid_t process;
  int result = spawnSpoolerProgram(actions, arguments, process);
  int status = 0;
  if (result == 0) {
    while (::waitpid(process, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::string options;
  if (result == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::fseek(out, 0, SEEK_SET) == 0) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) options.append(chunk, n);
  }
  std::fclose(out);
  return options.find("printer-make-and-model=") != std::string::npos &&
         options.find("printer-make-and-model='Local Raw Printer'") == std::string::npos;
}

}  // namespace

// SPEED: the disk writes a group's new returns while the run converts the
// ones after them. A helper thread calls syncfs on a descriptor of its own,
// one sync after another as long as new returns are written, so that the
// group's own wait (makeWrittenDurable) is for what was written since the
// last sync began, not for the whole group. It does nothing else: every
// name is given by the main thread, in order, and only once a sync that
// began after the last of the group's files was written has ended, which
// is what one syncfs at the group's end promises too. Every signal is
// blocked in it, so an interruption is handled as before.
struct PosixFileSystem::BackgroundSync {
  // Written this much since the sync under way began, the next one starts
  // without being asked: a sync for less costs more than it saves.
  static constexpr size_t kBytesBetweenSyncs = size_t{4} << 20;

  std::mutex lock;
  std::condition_variable changed;
  int fd = -1;
  dev_t device = 0;
  uint64_t written = 0;     // new returns written so far, counted
  uint64_t covered = 0;     // the count when the last sync that ended began
  uint64_t wanted = 0;      // the count the main thread waits for
  size_t bytesSinceStart = 0;
  int error = 0;            // a sync failed; told at the next group's wait
  bool stop = false;
  // Replaced files held open, for the helper to close; bounded so that the
  // run's files always open.
  std::vector<int> toClose;
  size_t closeAtMost = 0;
  pthread_t thread{};
  bool started = false;

  static void* helperMain(void* self) {
    static_cast<BackgroundSync*>(self)->syncWhileWritten();
    return nullptr;
  }

  void closeLater(int fd) {
    {
      std::lock_guard<std::mutex> held(lock);
      if (toClose.size() < closeAtMost) {
        toClose.push_back(fd);
        fd = -1;
      }
    }
    if (fd >= 0) {
      ::close(fd);
    } else {
      changed.notify_all();
    }
  }

  void syncWhileWritten() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      const auto syncDue = [&] {
        return written > covered && (wanted > covered || bytesSinceStart >= kBytesBetweenSyncs);
      };
      changed.wait(held, [&] { return stop || syncDue() || !toClose.empty(); });
      if (stop) return;
      // A sync waited for goes first.
      if (!toClose.empty() && wanted <= covered) {
        const int replaced = toClose.back();
        toClose.pop_back();
        held.unlock();
        ::close(replaced);
        held.lock();
        continue;
      }
      if (!syncDue()) continue;
      const uint64_t start = written;
      bytesSinceStart = 0;
      held.unlock();
      const int result = ::syncfs(fd) == 0 ? 0 : errno;
      held.lock();
      if (result != 0 && error == 0) error = result;
      covered = start;
      changed.notify_all();
    }
  }

  ~BackgroundSync() {
    {
      std::lock_guard<std::mutex> held(lock);
      stop = true;
    }
    changed.notify_all();
    if (started) pthread_join(thread, nullptr);
    for (int replaced : toClose) ::close(replaced);
    if (fd >= 0) ::close(fd);
  }
};

void PosixFileSystem::noteWrittenForGroup(Slot& s, size_t n) {
  struct stat st;
  if (::fstat(s.fd, &st) != 0) return;
  if (backgroundSync_ == nullptr) {
    int own = ::fcntl(s.fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return;
    auto sync = std::make_unique<BackgroundSync>();
    sync->fd = own;
    sync->device = st.st_dev;
    sync->closeAtMost = std::min<size_t>(128, groupCommitRoom() / 4);
    // Started with every signal blocked, which it keeps. Where no thread
    // can be started, each group waits for its own sync, as without it.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    sync->started = pthread_create(&sync->thread, nullptr, &BackgroundSync::helperMain, sync.get()) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!sync->started) return;
    backgroundSync_ = std::move(sync);
  }
  BackgroundSync& b = *backgroundSync_;
  if (st.st_dev != b.device) return;
  bool start;
  {
    std::lock_guard<std::mutex> held(b.lock);
    s.writtenAt = ++b.written;
    b.bytesSinceStart += n;
    start = b.bytesSinceStart >= BackgroundSync::kBytesBetweenSyncs;
  }
  if (start) b.changed.notify_all();
}

PosixFileSystem::PosixFileSystem() = default;

PosixFileSystem::~PosixFileSystem() {
  backgroundSync_.reset();
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].isOpen()) continue;
    if (slots_[i].newReturn) {
      discardNewReturn(static_cast<FileHandle>(i));
    } else {
      close(static_cast<FileHandle>(i));
    }
  }
}

PosixFileSystem::Slot* PosixFileSystem::slot(FileHandle file) {
  if (file < 0 || static_cast<size_t>(file) >= slots_.size() || !slots_[file].isOpen()) return nullptr;
  return &slots_[file];
}

FileHandle PosixFileSystem::freeSlot() {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.isOpen()) continue;
    s.fd = -1;
    s.printer = false;
    s.pipe = false;
    s.newReturn = false;
    s.written = false;
    s.durable = false;
    s.writtenAt = 0;
    s.durableError = 0;
    s.temporaryPath.clear();
    s.target.clear();
    s.targetDos.clear();
    s.attributesFrom = 0;
    s.attributesDevice = 0;
    s.spoolerProcess = -1;
    s.spoolerErrors = nullptr;
    return static_cast<FileHandle>(i);
  }
  // New returns waiting for their names in a group commit hold slots too:
  // at most the room it has, and a few for the rest of the run.
  if (slots_.size() >= groupCommitRoom() + 16) return kNoFile;
  slots_.emplace_back();
  return static_cast<FileHandle>(slots_.size() - 1);
}

Status PosixFileSystem::attach(int descriptor, FileHandle& file) {
  FileHandle handle = freeSlot();
  // More files open at once than the program ever needs.
  if (handle == kNoFile) {
    ::close(descriptor);
    return hostFailure(EMFILE);
  }
  FILE* stream = ::fdopen(descriptor, "w");
  if (stream == nullptr) {
    int error = errno;
    ::close(descriptor);
    return hostFailure(error);
  }
  adopt(slots_[handle], stream);
  file = handle;
  return okStatus();
}

void PosixFileSystem::adopt(Slot& s, FILE* stream) {
  s.stream = stream;
  if (!s.buffer) s.buffer = std::make_unique<char[]>(kStreamBufferSize);
  std::setvbuf(stream, s.buffer.get(), _IOFBF, kStreamBufferSize);
  // One thread uses each stream: no locking per call.
  __fsetlocking(stream, FSETLOCKING_BYCALLER);
}

Status PosixFileSystem::readWhole(int fd, off_t size, ByteBuffer& bytes) {
  // One byte more than the file held when it was opened: a read that gives
  // fewer than asked has met the end, so the file comes in one call. The
  // caller reserved that room.
  const size_t expected = size > 0 ? static_cast<size_t>(size) : 0;
  bytes.extend(expected + 1);
  size_t total = 0;
  bool done = false;
  // What the page cache holds comes without waiting; a file that had to
  // come from the disk starts reading the next ones ahead of their turn.
  // The kernel declines now and then to serve a cached file without
  // waiting, which costs a second read: while files come from the cache,
  // only every few is asked about, and after a miss every one.
  if (missesInARow_ > 0 || filesUntilCacheAsked_-- == 0) {
    filesUntilCacheAsked_ = kFilesPerCacheQuestion - 1;
    struct iovec cached = {bytes.data(), bytes.size()};
    ssize_t got = ::preadv2(fd, &cached, 1, 0, RWF_NOWAIT);
    if (got > 0) total = static_cast<size_t>(got);
    bool missed = got < 0 || total < expected;
    missesInARow_ = missed ? missesInARow_ + 1 : 0;
    if (missesInARow_ >= kMissesBeforeReadAhead) readAheadUntil_ = nextMatch_ + kReadAheadStretch;
    done = !missed && total < bytes.size();
  }
  while (!done) {
    // A file that grew since it was opened is read to its new end, as far
    // as a return may reach and the memory given allows.
    if (total == bytes.size()) {
      int error = total > kLargestReturnSize ? EFBIG : (bytes.reserve(total) ? 0 : ENOMEM);
      if (error != 0) {
        bytes.shrink(bytes.size() - total);
        return hostFailure(error);
      }
      bytes.extend(total);
    }
    ssize_t n = ::pread(fd, bytes.data() + total, bytes.size() - total, static_cast<off_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // What came before the failure stays for a reader that can use it.
      int error = errno;
      bytes.shrink(bytes.size() - total);
      return hostFailure(error);
    }
    total += static_cast<size_t>(n);
    done = total < bytes.size();
  }
  bytes.shrink(bytes.size() - total);
  return okStatus();
}

EntryAt PosixFileSystem::entryAt(const std::string& path) {
  const HostPathParts parts = hostPathParts(path);
  // The name must be the path's own end, as it is for the resolved path of
  // a file: it is handed on as a C string.
  if (parts.name.empty() || parts.name.data() + parts.name.size() != path.data() + path.size()) {
    return {AT_FDCWD, path.c_str()};
  }
  int folder = resolver_.heldDirectory(parts.directory);
  return folder < 0 ? EntryAt{AT_FDCWD, path.c_str()} : EntryAt{folder, parts.name.data()};
}

Status PosixFileSystem::holdFolder(const char* path) {
  std::string host;
  if (!mapDosPath(path, host) || host.empty()) return hostFailure(ENOENT);
  int error = resolver_.holdDirectory(host);
  return error == 0 ? okStatus() : hostFailure(error);
}

Status PosixFileSystem::holdTypedFolder(const char* path, const char* typed) {
  std::string host, typedHost;
  if (!mapDosPath(path, host) || host.empty() || !mapDosPath(typed, typedHost) || typedHost.empty()) {
    return hostFailure(ENOENT);
  }
  int error = resolver_.holdDirectory(typedHost, Spelling::kTyped, host);
  if (error != 0 && resolver_.ambiguous()) return hostFailure(StatusCode::kNotFound, kCaseTwinsReason);
  return error == 0 ? okStatus() : hostFailure(error);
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

Status PosixFileSystem::readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) {
  bytes.clear();
  facts = FileFacts{};
  std::string& host = openHost_;
  std::string& resolved = openResolved_;
  if (!mapDosPath(path, host) || host.empty()) return hostFailure(ENOENT);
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
  EntryAt at = entryAt(*openedPath);
  Status opened = openOrdinary(at, O_RDONLY, fd, st);
  if (!opened.ok()) {
    if (opened.code != StatusCode::kNotFound) return opened;
    if (!resolver_.resolveExisting(host, resolved, spelling)) {
      return resolver_.ambiguous() ? hostFailure(StatusCode::kNotFound, kCaseTwinsReason) : opened;
    }
    openedPath = &resolved;
    at = entryAt(resolved);
    opened = openOrdinary(at, O_RDONLY, fd, st);
    if (!opened.ok()) return opened;
  }
  // A control file in a shared folder that another user owns is not obeyed.
  if (int error = mode == OpenMode::kReadControl ? refuseForeignFileOpen(fd, st, at.folder, at.name) : 0;
      error != 0) {
    ::close(fd);
    return hostFailure(error);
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
    return hostFailure(refused);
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

Status PosixFileSystem::create(const std::string& host, FileHandle& file) {
  absentPath_.clear();
  // Whether the file exists in any letter case is known from the listing of
  // its directory, so that an existing file is emptied, not joined by another.
  // The name is the user's: spelled exactly so, or the one entry equal to
  // it but for letter case.
  std::string resolved;
  if (!resolver_.resolveForCreate(host, resolved, Spelling::kTyped)) {
    return resolver_.ambiguous() ? hostFailure(StatusCode::kNotFound, kCaseTwinsReason) : hostFailure(ENOENT);
  }
  const EntryAt at = entryAt(resolved);
  if (int error = checkFolderLinks(at); error != 0) return hostFailure(error);
  int fd = ::openat(at.folder, at.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    resolver_.noteAdded(resolved);
    return attach(fd, file);
  }
  if (errno != EEXIST) return hostFailure(errno);
  struct stat st;
  if (Status opened = openOrdinary(at, O_RDWR, fd, st); !opened.ok()) return opened;
  // Another user's file in a shared folder is not written.
  int error = refuseForeignFileOpen(fd, st, at.folder, at.name);
  if (error == 0) error = !writable(st) ? EACCES : (::ftruncate(fd, 0) != 0 ? errno : makeBlocking(fd));
  if (error != 0) {
    ::close(fd);
    return hostFailure(error);
  }
  return attach(fd, file);
}

PathKind PosixFileSystem::pathKind(const char* path) {
  StandingFile facts;
  return standingFile(path, facts);
}

PathKind PosixFileSystem::standingFile(const char* path, StandingFile& facts) {
  facts = StandingFile{};
  facts.kind = PathKind::kOther;
  absentPath_.clear();
  std::string& host = pathHost_;
  if (!mapDosPath(path, host) || host.empty()) return facts.kind = PathKind::kAbsent;
  // In a folder listed before, the listing tells at one look at the
  // folder's time that most names stand nowhere in it. It is only a hint:
  // a new return's last step refuses a name taken meanwhile all the same.
  const bool foundTaken = takenPath_ == path;
  takenPath_.clear();
  if (!foundTaken && resolver_.knownAbsent(host, absentTarget_)) {
    absentPath_ = path;
    return facts.kind = PathKind::kAbsent;
  }
  std::string resolved;
  // A path that cannot be looked at (a folder without search permission)
  // is not taken for absent: a file there must not be replaced unasked.
  struct stat st;
  EntryAt at = entryAt(resolver_.knownDirectory(host, resolved) ? resolved : host);
  if (::fstatat(at.folder, at.name, &st, 0) != 0) {
    if (!missingEntry(errno)) return facts.kind = PathKind::kOther;
    if (!resolver_.resolveExisting(host, resolved)) {
      // Nor is a name that a listing cut short by an error may not have
      // shown: the return there, if any, is asked about.
      facts.kind = resolver_.listingError(hostPathParts(host).directory) != 0 ? PathKind::kFile : PathKind::kAbsent;
      return facts.kind;
    }
    at = entryAt(resolved);
    if (::fstatat(at.folder, at.name, &st, 0) != 0) {
      return facts.kind = missingEntry(errno) ? PathKind::kAbsent : PathKind::kOther;
    }
  }
  facts.writable = writable(st);
  facts.device = static_cast<uint64_t>(st.st_dev);
  facts.identity = static_cast<uint64_t>(st.st_ino);
  return facts.kind = S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
}

int PosixFileSystem::stillAsked(EntryAt at, const StandingFile& asked) {
  // Looked at as the question's look did, a link followed: a file gone
  // meanwhile leaves the name free, and the new return takes it.
  struct stat st;
  if (::fstatat(at.folder, at.name, &st, 0) != 0) return missingEntry(errno) ? 0 : errno;
  if (!S_ISREG(st.st_mode)) return ENXIO;
  if (static_cast<uint64_t>(st.st_dev) != asked.device || static_cast<uint64_t>(st.st_ino) != asked.identity) {
    return EEXIST;
  }
  return writable(st) ? 0 : EACCES;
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

Status PosixFileSystem::createNewReturnHandle(const char* newPath, const FileFacts& model, FileHandle& file) {
  std::string host;
  // The strings handed on are swapped, not copied: each keeps its room.
  std::string& target = temporaryTarget_;
  // The bits and owner of the file replaced; for a fresh return those of
  // the old one, which the umask narrows as it does every new file.
  struct stat st;
  bool replacing = false;
  if (!absentPath_.empty() && absentPath_ == newPath) {
    // Found absent just before, in a listing still true.
    target.swap(absentTarget_);
  } else {
    if (!mapDosPath(newPath, host) || host.empty() || !resolver_.resolveForCreate(host, target)) {
      absentPath_.clear();
      return hostFailure(ENOENT);
    }
    const EntryAt at = entryAt(target);
    replacing = ::fstatat(at.folder, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  }
  absentPath_.clear();
  const EntryAt at = entryAt(target);

  mode_t bits = 0666;
  if (replacing) {
    // Made for its owner alone until takeAttributes gives it its bits: no
    // one opens it meanwhile to read it later.
    bits = st.st_mode & S_IRWXU;
  } else if (model.permissionBits >= 0) {
    bits = static_cast<mode_t>(model.permissionBits);
  }

  // The new return is written unnamed and given its name only once it is
  // whole: until then nothing of it stands in the folder, not even after a
  // kill. Where the host has no unnamed files, a leading period hides it
  // from every search, and O_EXCL with O_NOFOLLOW refuses anything, a
  // planted link included, that already has its name.
  std::string& candidate = temporaryName_;
  candidate.clear();
  int fd = openUnnamed(at.folder, hostPathParts(target).directory, bits);
  if (fd < 0) {
    int error = takeHiddenName(target, [&](EntryAt hidden) {
      fd = ::openat(hidden.folder, hidden.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
      return fd >= 0 ? 0 : errno;
    });
    if (error != 0) return hostFailure(error);
    resolver_.noteHidden(candidate);
  }
  int error = replacing ? takeAttributes(fd, at, st, model, lastReturnRead_) : 0;
  FileHandle handle = error == 0 ? freeSlot() : kNoFile;
  if (handle == kNoFile) {
    InterruptionsHeld held;
    ::close(fd);
    if (!candidate.empty()) {
      const EntryAt hidden = entryAt(candidate);
      ::unlinkat(hidden.folder, hidden.name, 0);
      disarmTemporaryFile();
    }
    return hostFailure(error != 0 ? error : EMFILE);
  }
  Slot& s = slots_[handle];
  s.fd = fd;
  s.newReturn = true;
  s.temporaryPath = candidate;
  s.target.swap(target);
  s.targetDos = newPath;
  s.attributesFrom = replacing ? st.st_ino : 0;
  s.attributesDevice = replacing ? st.st_dev : 0;
  s.model = model;
  s.modelPath.swap(lastReturnRead_);
  // The hidden name is not worth a listing's room. The folder's time it
  // changed is taken in with the rename's, or with the removal's.
  file = handle;
  return okStatus();
}

int PosixFileSystem::takeAttributes(int fd, EntryAt replaced, const struct stat& st, const FileFacts& model,
                                    const std::string& modelPath) {
  // A replacement grants no one more than the old return it is made from:
  // a file planted at the name (another user's, open to all) gives it
  // neither its owner, nor its group, nor its ACL, nor its wider bits.
  struct stat made;
  if (::fstat(fd, &made) != 0) return errno;
  mode_t bits = st.st_mode & kPermissionBits;
  if (model.permissionBits >= 0) bits &= static_cast<mode_t>(model.permissionBits);
  // Owner first (only root may give a file away), then the group (a
  // member may set it), each kept only where it is the old return's; an
  // owner that cannot be given leaves the file this process's, as every
  // file it makes.
  const bool ownerKept = model.owner >= 0 && st.st_uid == static_cast<uid_t>(model.owner);
  if (ownerKept && made.st_uid != st.st_uid) {
    if (::fchown(fd, st.st_uid, static_cast<gid_t>(-1)) == 0) {
      made.st_uid = st.st_uid;
    } else if (errno != EPERM) {
      return errno;
    }
  }
  const bool groupKept = model.group >= 0 && st.st_gid == static_cast<gid_t>(model.group);
  if (groupKept && made.st_gid != st.st_gid) {
    if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0) {
      made.st_gid = st.st_gid;
    } else if (errno != EPERM) {
      return errno;
    }
  }
  // The group reads it as a group only where it is the old return's own,
  // or the replaced file's as it was (the group this process's files get,
  // as a fresh return would): a group swapped for another gets no bits.
  const bool oldReturnsGroup = model.group >= 0 && made.st_gid == static_cast<gid_t>(model.group);
  if (!oldReturnsGroup && made.st_gid != st.st_gid) bits &= ~static_cast<mode_t>(S_IRWXG);
  const EntryAt modelAt = modelPath.empty() ? EntryAt{AT_FDCWD, nullptr} : entryAt(modelPath);
  // The ACL after the owners, as it names them; the exact bits last, which
  // the umask had narrowed, and which bound the ACL's named entries.
  if (int error = copyExtendedAttributes(replaced, fd, modelAt); error != 0) return error;
  return ::fchmod(fd, bits) == 0 ? 0 : errno;
}

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The path through which an entry's attributes are reached by name: the
// file is not opened, since it may allow its owner no reading; through the
// held folder's entry in /proc when it has one.
const std::string& attributePath(EntryAt at, std::string& path) {
  if (at.folder == AT_FDCWD) {
    path = at.name;
  } else {
    path = "/proc/self/fd/";
    path += std::to_string(at.folder);
    path += '/';
    path += at.name;
  }
  return path;
}

// Whether the file at `path` has the ACL `value` exactly.
bool hasAcl(const std::string& path, const std::vector<char>& value) {
  std::vector<char> own(value.size() + 1);
  ssize_t length = ::lgetxattr(path.c_str(), kAccessAcl, own.data(), own.size());
  return length >= 0 && static_cast<size_t>(length) == value.size() &&
         std::equal(value.begin(), value.end(), own.begin());
}

}  // namespace

int PosixFileSystem::copyExtendedAttributes(EntryAt from, int to, EntryAt model) {
  const std::string& path = attributePath(from, attributePath_);
  ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP ? 0 : errno;
  if (size == 0) return 0;
  std::vector<char> names(static_cast<size_t>(size));
  size = ::llistxattr(path.c_str(), names.data(), names.size());
  if (size < 0) return errno;
  std::vector<char> value;
  for (size_t at = 0; at < static_cast<size_t>(size); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    ssize_t length = ::lgetxattr(path.c_str(), name, nullptr, 0);
    if (length < 0 && errno == ENODATA) continue;
    if (length < 0) return errno;
    value.resize(static_cast<size_t>(length));
    length = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (length < 0) return errno;
    value.resize(static_cast<size_t>(length));
    // The ACL says who else may read the file: it comes along only when
    // the old return grants the same.
    if (std::strcmp(name, kAccessAcl) == 0 &&
        (model.name == nullptr || !hasAcl(attributePath(model, modelAttributePath_), value))) {
      continue;
    }
    if (::fsetxattr(to, name, value.data(), value.size(), 0) == 0) continue;
    // The system's own labels (security., trusted.) are not every process's
    // to set: the new file keeps those the system gave it. The ACL and the
    // users' own attributes must come along.
    bool systemLabel = std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0;
    if (systemLabel && (errno == EPERM || errno == EACCES || errno == ENOTSUP)) continue;
    return errno;
  }
  return 0;
}

int PosixFileSystem::openUnnamed(int folder, std::string_view directory, mode_t bits) {
#ifdef O_TMPFILE
  // The name is given through the descriptor's entry in /proc, which
  // needs no privilege.
  if (unnamedFiles_ < 0) unnamedFiles_ = ::access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
  if (unnamedFiles_ == 0) return -1;
  int fd;
  if (folder != AT_FDCWD) {
    fd = ::openat(folder, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, bits);
  } else {
    unnamedDirectory_.assign(directory);
    fd = ::open(unnamedDirectory_.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, bits);
  }
  // File systems without unnamed files say so in one of these ways.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) unnamedFiles_ = 0;
  return fd;
#else
  (void)folder;
  (void)directory;
  (void)bits;
  return -1;
#endif
}

int PosixFileSystem::linkUnnamed(int fd, EntryAt at) {
  char self[32] = "/proc/self/fd/";
  const size_t prefix = std::strlen(self);
  *std::to_chars(self + prefix, self + sizeof self - 1, fd).ptr = '\0';
  return ::linkat(AT_FDCWD, self, at.folder, at.name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int PosixFileSystem::nameByCopy(Slot& s, const uint8_t* data, size_t n, bool replace) {
  // The host made the file but cannot give it a name (a user-space file
  // system may have the one operation and not the other): its bytes go
  // into a hidden file, and the run makes hidden files from now on.
  unnamedFiles_ = 0;
  struct stat st;
  if (::fstat(s.fd, &st) != 0) return errno;
  int copy = -1;
  std::string& candidate = temporaryName_;
  int error = takeHiddenName(s.target, [&](EntryAt hidden) {
    copy = ::openat(hidden.folder, hidden.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    st.st_mode & kPermissionBits);
    return copy >= 0 ? 0 : errno;
  });
  if (error != 0) return error;
  resolver_.noteHidden(candidate);
  if (data != nullptr) {
    error = writeAll(copy, data, n);
  } else {
    // A group commit's bytes are in the unnamed file alone.
    uint8_t room[64 * 1024];
    for (off_t at = 0;;) {
      ssize_t got = ::pread(s.fd, room, sizeof room, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        error = got < 0 ? errno : 0;
        break;
      }
      if ((error = writeAll(copy, room, static_cast<size_t>(got))) != 0) break;
      at += got;
    }
  }
  if (error == 0 && replace) {
    struct stat replaced;
    const EntryAt at = entryAt(s.target);
    if (::fstatat(at.folder, at.name, &replaced, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(replaced.st_mode)) {
      error = takeAttributes(copy, at, replaced, s.model, s.modelPath);
    }
  }
  ::close(std::exchange(s.fd, copy));
  s.temporaryPath = candidate;
  return error;
}

namespace {

// The lock that runs of this program take on a folder while one of them
// looks at a name in it and renames a file to it: an advisory lock on the
// folder itself, which every run takes and which needs nothing written
// there. Another run waits for it; a host on which the folder cannot be
// locked leaves the look and the rename as they are.
class FolderLock {
 public:
  explicit FolderLock(EntryAt in) {
    if (in.folder != AT_FDCWD) {
      fd_ = ::openat(in.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
      const char* slash = std::strrchr(in.name, '/');
      const std::string folder = slash == nullptr ? "." : slash == in.name ? "/" : std::string(in.name, slash);
      fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd_ < 0) return;
    int result;
    while ((result = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FolderLock() {
    // Closing the descriptor gives the lock back.
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

int PosixFileSystem::renameWithoutReplacing(EntryAt from, EntryAt to) {
  if (::renameat2(from.folder, from.name, to.folder, to.name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system that cannot rename so: a second link fails as well when
  // the name is taken.
  if (::linkat(from.folder, from.name, to.folder, to.name, 0) == 0) {
    ::unlinkat(from.folder, from.name, 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // Nor that: the name is looked at and the file renamed to it under the
  // folder's lock, so that no other run takes the name in between.
  FolderLock locked(to);
  struct stat st;
  if (::fstatat(to.folder, to.name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(from.folder, from.name, to.folder, to.name) == 0 ? 0 : errno;
}

template <typename Make>
int PosixFileSystem::takeHiddenName(std::string_view target, Make&& make) {
  const HostPathParts parts = hostPathParts(target);
  // The host's name, the process number and a count make the name this
  // process's own, and tell whoever finds it after a crash who left it.
  if (hiddenStamp_.empty()) {
    char host[64] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    for (const char* c = host; *c != '\0' && hiddenStamp_.size() < 16; ++c) {
      bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-';
      if (!plain) break;
      hiddenStamp_ += *c;
    }
    if (hiddenStamp_.empty()) hiddenStamp_ = "host";
    hiddenStamp_ += '-';
    hiddenStamp_ += std::to_string(::getpid());
    hiddenStamp_ += '-';
  }
  std::string& candidate = temporaryName_;
  candidate.assign(parts.directory == "/" ? std::string_view() : parts.directory);
  candidate += "/.";
  candidate.append(parts.name.substr(0, parts.name.find('.')));
  candidate += '.';
  candidate += hiddenStamp_;
  const size_t prefixLength = candidate.size();
  for (int attempt = 0; attempt < 100; ++attempt) {
    candidate.resize(prefixLength);
    candidate += std::to_string(temporaryCount_++);
    candidate += ".TMP";
    const EntryAt hidden = entryAt(candidate);
    InterruptionsHeld held;
    if (!armTemporaryFile(hidden.folder, hidden.name)) return ENAMETOOLONG;
    int error = make(hidden);
    if (error == 0) return 0;
    disarmTemporaryFile();
    if (error != EEXIST) return error;
  }
  candidate.clear();
  return EEXIST;
}

Status PosixFileSystem::commitNewReturn(FileHandle file, const char* newPath, const uint8_t* data, size_t n,
                                        bool replace, const StandingFile* asked) {
  absentPath_.clear();
  Slot* s = slot(file);
  if (s == nullptr || !s->newReturn) return hostFailure(EBADF);
  // The whole new return in one write, once: a commit tried again after
  // the name was found taken, or one of a group commit, has its bytes in
  // the file already.
  int error = s->written ? 0 : writeAll(s->fd, data, n);
  s->written = error == 0;
  std::string& target = s->target;
  std::string host;
  // The name resolved when the file was made, unless it is given another.
  if (error == 0 && s->targetDos != newPath &&
      !(mapDosPath(newPath, host) && !host.empty() && resolver_.resolveForCreate(host, target))) {
    error = ENOENT;
  }
  const EntryAt at = entryAt(target);
  if (error == 0 && replace) {
    // A file that took the name after the new return was begun (its
    // question answered at the last step) gives it what it has too.
    struct stat st;
    if (::fstatat(at.folder, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        (st.st_ino != s->attributesFrom || st.st_dev != s->attributesDevice)) {
      error = takeAttributes(s->fd, at, st, s->model, s->modelPath);
      if (error == 0) {
        s->attributesFrom = st.st_ino;
        s->attributesDevice = st.st_dev;
      }
    }
  }
  // No new return takes a name before its data is on the disk: after a
  // power cut the name holds the old return, the whole new one, or
  // nothing. A group commit made it durable before, with the others.
  if (error == 0 && s->durableError != 0) error = s->durableError;
  if (error == 0 && !s->durable) {
    if (::fdatasync(s->fd) != 0) {
      error = errno;
    } else {
      s->durable = true;
    }
  }
  bool placed = false;
  if (error == 0 && s->temporaryPath.empty()) {
    // An unnamed file takes a free name in one link, which refuses a name
    // taken meanwhile; a replacement is linked in at a hidden name, whole,
    // and renamed from there.
    error = replace ? takeHiddenName(target, [&](EntryAt hidden) { return linkUnnamed(s->fd, hidden); })
                    : linkUnnamed(s->fd, at);
    if (error == 0 && replace) {
      s->temporaryPath = temporaryName_;
      resolver_.noteHidden(s->temporaryPath);
    }
    placed = error == 0 && !replace;
    if (error != 0 && error != EEXIST) {
      error = nameByCopy(*s, data, n, replace);
      if (error == 0 && ::fdatasync(s->fd) != 0) error = errno;
    }
  }
  if (error == 0 && !placed && !replace) {
    // Renamed while still open, so that a name found taken leaves the file
    // as it was, to be committed again once the user agrees. A share that
    // renames no open file (EBUSY) gets it closed first, and opened again
    // when the name was taken.
    const EntryAt hidden = entryAt(s->temporaryPath);
    error = renameWithoutReplacing(hidden, at);
    if (error == EBUSY) {
      error = ::close(std::exchange(s->fd, -1)) == 0 ? renameWithoutReplacing(hidden, at) : errno;
      if (error == EEXIST) {
        s->fd = ::openat(hidden.folder, hidden.name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (s->fd < 0) error = errno;
      }
    }
    if (error == 0) {
      resolver_.noteHidden(s->temporaryPath);
      InterruptionsHeld held;
      s->temporaryPath.clear();
      disarmTemporaryFile();
      placed = true;
    }
  }
  if (error == EEXIST && !replace) {
    // The listing did not show it: the next look at the name looks there.
    takenPath_ = newPath;
    return hostFailure(EEXIST);
  }
  // What the question saw must be what is replaced: another file at the
  // name now is asked about again, one that is no file or read-only now is
  // refused as it would have been before the question. The file stays as
  // it is, to be committed again or discarded.
  if (error == 0 && replace && asked != nullptr) {
    if (int changed = stillAsked(at, *asked); changed != 0) return hostFailure(changed);
  }
  // Closed before a replacement's rename: a file whose close failed must
  // not take the place of the return it replaces.
  s->newReturn = false;
  if (s->fd >= 0 && ::close(std::exchange(s->fd, -1)) != 0 && error == 0) error = errno;
  {
    InterruptionsHeld held;
    if (!s->temporaryPath.empty()) {
      const EntryAt hidden = entryAt(s->temporaryPath);
      // rename() replaces a link standing at the name; it never follows it.
      // SPEED: the file replaced is held open across the rename, so that
      // letting go of it (its blocks freed, the inode released) happens
      // when the helper closes it, not here; it is gone from the folder
      // all the same, and a power cut meanwhile leaves only the new return
      // under the name.
      const int replaced = error == 0 && backgroundSync_ != nullptr
                               ? ::openat(at.folder, at.name, O_PATH | O_NOFOLLOW | O_CLOEXEC)
                               : -1;
      if (error == 0 && ::renameat(hidden.folder, hidden.name, at.folder, at.name) != 0) error = errno;
      if (replaced >= 0) backgroundSync_->closeLater(replaced);
      if (error != 0 && ::unlinkat(hidden.folder, hidden.name, 0) != 0 && !missingEntry(errno)) {
        noteLeftBehind(*s, errno);
      }
      disarmTemporaryFile();
    } else if (placed && error != 0) {
      ::unlinkat(at.folder, at.name, 0);
    }
  }
  if (error != 0) return hostFailure(error);
  resolver_.noteAdded(target);
  noteChangedFolder(hostPathParts(target).directory);
  return okStatus();
}

Status PosixFileSystem::discardNewReturn(FileHandle file) {
  absentPath_.clear();
  Slot* s = slot(file);
  if (s == nullptr || !s->newReturn) return hostFailure(EBADF);
  if (s->fd >= 0) ::close(std::exchange(s->fd, -1));
  s->newReturn = false;
  // An unnamed file goes with its descriptor.
  const std::string& temporary = s->temporaryPath;
  if (temporary.empty()) return okStatus();
  int error = 0;
  {
    InterruptionsHeld held;
    const EntryAt hidden = entryAt(temporary);
    if (::unlinkat(hidden.folder, hidden.name, 0) != 0) error = errno;
    disarmTemporaryFile();
  }
  resolver_.noteChanged(hostPathParts(temporary).directory);
  if (error != 0) noteLeftBehind(*s, error);
  return error == 0 ? okStatus() : hostFailure(error);
}

void PosixFileSystem::noteLeftBehind(const Slot& s, int error) {
  // Told as the program spells paths: the new return's folder and the
  // hidden name.
  std::string name = s.targetDos;
  size_t folderEnd = name.find_last_of("\\/");
  name.resize(folderEnd == std::string::npos ? 0 : folderEnd + 1);
  name += hostPathParts(s.temporaryPath).name;
  leftBehind_.emplace_back(std::move(name), error);
}

bool PosixFileSystem::leftBehind(std::string& name, Status& why) {
  if (leftBehind_.empty()) return false;
  name = std::move(leftBehind_.front().first);
  why = hostFailure(leftBehind_.front().second);
  leftBehind_.erase(leftBehind_.begin());
  return true;
}

bool PosixFileSystem::joinsGroupCommit(FileHandle file) {
  // Only unnamed files wait: nothing of them stands in the folder, and a
  // signal leaves nothing behind. A hidden file waits for its own data.
  Slot* s = slot(file);
  return s != nullptr && s->newReturn && s->temporaryPath.empty() && groupCommitRoom() > 0;
}

Status PosixFileSystem::writeForGroupCommit(FileHandle file, const uint8_t* data, size_t n) {
  Slot* s = slot(file);
  if (s == nullptr || !s->newReturn || s->written) return hostFailure(EBADF);
  int error = writeAll(s->fd, data, n);
  s->written = error == 0;
  if (error == 0) noteWrittenForGroup(*s, n);
  return error == 0 ? okStatus() : hostFailure(error);
}

size_t PosixFileSystem::groupCommitRoom() {
  static const size_t room = [] {
    struct rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return size_t{1024};
    // Half of what is left beside the run's own files, so that a folder
    // listing, the report, the labels output and the spooler always open.
    size_t open = static_cast<size_t>(files.rlim_cur);
    return open <= 128 ? size_t{0} : std::min<size_t>(1024, (open - 64) / 2);
  }();
  return room;
}

Status PosixFileSystem::makeWrittenDurable() {
  // One sync of the file system waits for every return written at once
  // (and for anything else written there meanwhile, which costs little):
  // far fewer waits for the disk than one for each file.
  std::vector<dev_t> synced;
  int firstError = 0;
  if (backgroundSync_ != nullptr) {
    // Waits for a sync begun after the last of them was written.
    BackgroundSync& b = *backgroundSync_;
    uint64_t last = 0;
    for (const Slot& s : slots_) {
      if (s.newReturn && s.written && !s.durable && s.durableError == 0) last = std::max(last, s.writtenAt);
    }
    int error = 0;
    if (last != 0) {
      std::unique_lock<std::mutex> held(b.lock);
      if (b.covered < last) {
        b.wanted = last;
        b.changed.notify_all();
        b.changed.wait(held, [&] { return b.covered >= last; });
      }
      error = std::exchange(b.error, 0);
    }
    // Where the helper cannot sync, each file is synced below.
    if (error == ENOSYS) last = 0;
    for (Slot& s : slots_) {
      if (last == 0 || !s.newReturn || !s.written || s.durable || s.durableError != 0 || s.writtenAt == 0) continue;
      if (error == 0) {
        s.durable = true;
      } else {
        // A sync that failed may have lost any file of that file system.
        s.durableError = error;
        if (firstError == 0) firstError = error;
      }
    }
  }
  for (Slot& s : slots_) {
    if (!s.newReturn || !s.written || s.durable || s.durableError != 0) continue;
    struct stat st;
    int error = ::fstat(s.fd, &st) != 0 ? errno : 0;
    if (error == 0 && std::find(synced.begin(), synced.end(), st.st_dev) == synced.end()) {
      if (::syncfs(s.fd) == 0) {
        synced.push_back(st.st_dev);
      } else if (errno == ENOSYS) {
        error = ::fdatasync(s.fd) == 0 ? 0 : errno;
      } else {
        error = errno;
      }
    }
    if (error != 0) {
      // A sync that failed may have lost any file of that file system.
      s.durableError = error;
      if (firstError == 0) firstError = error;
      continue;
    }
    s.durable = true;
  }
  if (firstError != 0) {
    for (Slot& s : slots_) {
      if (s.newReturn && s.written && s.durableError == 0) {
        s.durable = false;
        s.durableError = firstError;
      }
    }
  }
  return firstError == 0 ? okStatus() : hostFailure(firstError);
}

void PosixFileSystem::noteChangedFolder(std::string_view directory) {
  if (std::find(changedFolders_.begin(), changedFolders_.end(), directory) == changedFolders_.end()) {
    changedFolders_.emplace_back(directory);
  }
}

Status PosixFileSystem::syncFolders() {
  // The helper ends with the group (a later group starts another), so that
  // no thread of this program is left at the hand-over or the run's end.
  if (backgroundSync_ != nullptr &&
      std::none_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.newReturn && s.written; })) {
    backgroundSync_.reset();
  }
  int error = 0;
  for (const std::string& directory : changedFolders_) {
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
    if (::fsync(fd) != 0 && errno != EINVAL && error == 0) error = errno;
    ::close(fd);
  }
  changedFolders_.clear();
  return error == 0 ? okStatus() : hostFailure(error);
}

Status PosixFileSystem::write(FileHandle file, const uint8_t* data, size_t n) {
  Slot* s = slot(file);
  if (s == nullptr || s->stream == nullptr) return hostFailure(EBADF);
  int error = 0;
  // Code page 437 in UTF-8 for a spooler that reads text; line ends and
  // form feeds stay.
  std::string text;
  if (s->printerText && !isAsciiText(std::string_view(reinterpret_cast<const char*>(data), n))) {
    writeHostText(std::string_view(reinterpret_cast<const char*>(data), n), text, HostEncoding::kUtf8);
    data = reinterpret_cast<const uint8_t*>(text.data());
    n = text.size();
  }
  auto put = [&] {
    if (std::fwrite(data, 1, n, s->stream) == n) return true;
    error = errno;
    return false;
  };
  bool written = s->printer || s->pipe ? withoutBrokenPipeSignal(put) : put();
  return written ? okStatus() : hostFailure(error != 0 ? error : EIO);
}

Status PosixFileSystem::close(FileHandle file) {
  Slot* s = slot(file);
  if (s == nullptr) return hostFailure(EBADF);
  if (s->newReturn) return discardNewReturn(file);
  FILE* stream = std::exchange(s->stream, nullptr);
  int error = 0;
  auto end = [&] {
    if (std::fclose(stream) == 0) return true;
    error = errno;
    return false;
  };
  bool closed;
  if (s->pipe) {
    closed = withoutBrokenPipeSignal(end);
  } else if (!s->printer) {
    closed = end();
  } else {
    closed = finishPrinter(*s, withoutBrokenPipeSignal(end));
    // The spooler's own words are its reason, whatever the pipe said.
    if (!closed) return Status{StatusCode::kIoError, error, failureReason_};
  }
  return closed ? okStatus() : hostFailure(error != 0 ? error : EIO);
}

Status PosixFileSystem::remove(const char* path) {
  absentPath_.clear();
  std::string host, resolved;
  if (!mapDosPath(path, host) || host.empty()) return hostFailure(ENOENT);
  EntryAt at = entryAt(host);
  if (::unlinkat(at.folder, at.name, 0) == 0) {
    resolver_.noteRemoved(host);
    noteChangedFolder(hostPathParts(host).directory);
    return okStatus();
  }
  if (!missingEntry(errno) || !resolver_.resolveExisting(host, resolved)) return hostFailure(errno);
  at = entryAt(resolved);
  if (::unlinkat(at.folder, at.name, 0) != 0) return hostFailure(errno);
  resolver_.noteRemoved(resolved);
  noteChangedFolder(hostPathParts(resolved).directory);
  return okStatus();
}

Status PosixFileSystem::findFirst(const char* pattern, char (&name)[kFileNameSize]) {
  matches_.clear();
  passedOver_.clear();
  nextMatch_ = 0;
  moreMatches_ = false;
  readAheadEnd_ = 0;
  readAheadUntil_ = 0;
  std::string host, directory, filePattern;
  if (!mapDosPath(pattern, host) || host.empty() || host.back() == '/') return failure(StatusCode::kNotFound);
  splitHostPath(host, directory, filePattern);
  DIR* dir = resolver_.openListing(directory);
  if (dir == nullptr && missingEntry(errno)) {
    std::string resolved;
    if (resolver_.resolveExisting(directory, resolved)) {
      directory = resolved;
      dir = resolver_.openListing(directory);
    } else if (int error = resolver_.listingError(hostPathParts(directory).directory); error != 0) {
      return hostFailure(error);
    } else {
      errno = ENOENT;
    }
  }
  if (dir == nullptr) return missingEntry(errno) ? failure(StatusCode::kNotFound) : hostFailure(errno);
  // A batch of matches for an eighth of the folder's entries (as many as its
  // size suggests), so that the folder is read a few times at the most
  // whatever its size, in memory bounded by a small share of it.
  struct stat st;
  size_t entries = ::fstat(::dirfd(dir), &st) == 0 ? static_cast<size_t>(st.st_size) / kDirectoryBytesPerEntry : 0;
  matchesKept_ = std::max(kMinimumMatchesKept, entries / kFolderReadsAtMost);
  ::closedir(dir);
  searchDirectory_ = directory;
  // Matched in code page 437, as the names listed are read.
  std::string patternText;
  readHostText(filePattern, patternText);
  searchFields_ = splitDosPattern(patternText.c_str());
  if (Status loaded = loadMatches(nullptr); !loaded.ok()) return loaded;
  return findNext(name);
}

Status PosixFileSystem::loadMatches(const MatchName* after) {
  matches_.clear();
  nextMatch_ = 0;
  moreMatches_ = false;
  readAheadEnd_ = 0;
  DIR* dir = resolver_.openListing(searchDirectory_);
  if (dir == nullptr) return hostFailure(errno);
  // The first matches in order after `after`, kept as a heap whose top is
  // the last of them. Only the few entries whose type the directory does
  // not tell (symbolic links) cost a stat.
  // Kept names are followed by zero bytes to the end of their room: the
  // bytes two of them share from the start are told apart eight at a time,
  // and the order is upperLess's from the first that differs.
  auto heapOrder = [](const MatchName& a, const MatchName& b) {
    size_t same = 0;
    if constexpr (std::endian::native == std::endian::little) {
      uint64_t x, y;
      std::memcpy(&x, a.data(), sizeof x);
      std::memcpy(&y, b.data(), sizeof y);
      same = x == y ? sizeof x : static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
    }
    return upperLess(a.data() + same, b.data() + same);
  };
  // A listing cut short by an error is a failure, never the folder's
  // whole content.
  int error = 0;
  std::string entryText;
  while (struct dirent* entry = nextEntry(dir, error)) {
    // Matched and kept in code page 437: a name it cannot spell is passed
    // over, as a long name is.
    const char* entryName = entry->d_name;
    if (!isAsciiText(entryName)) {
      if (!readHostText(entryName, entryText)) {
        notePassedOver(entry->d_name, entryText);
        continue;
      }
      entryName = entryText.c_str();
    }
    if (entryName[0] == '.' || !matchesDosPattern(searchFields_, entryName)) continue;
    if (after != nullptr && !upperLess(after->data(), entryName)) continue;
    if (matches_.size() == matchesKept_ && !upperLess(entryName, matches_.front().data())) {
      moreMatches_ = true;
      continue;
    }
    size_t length = std::strlen(entryName);
    if (length >= kFileNameSize) continue;
    if (entry->d_type != DT_REG) {
      if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
      struct stat st;
      if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    if (matches_.size() == matchesKept_) {
      std::pop_heap(matches_.begin(), matches_.end(), heapOrder);
      matches_.pop_back();
      moreMatches_ = true;
    }
    std::memcpy(matches_.emplace_back().data(), entryName, length + 1);
    std::push_heap(matches_.begin(), matches_.end(), heapOrder);
  }
  ::closedir(dir);
  if (error != 0) {
    matches_.clear();
    moreMatches_ = false;
    return hostFailure(error);
  }
  std::sort_heap(matches_.begin(), matches_.end(), heapOrder);
  return matches_.empty() ? failure(StatusCode::kNotFound) : okStatus();
}

void PosixFileSystem::notePassedOver(const char* hostName, const std::string& text) {
  // Only what the pattern would take were it a DOS name: a character the
  // code page cannot spell stands for one that no pattern names.
  std::string probe = text;
  std::replace(probe.begin(), probe.end(), '?', '\x01');
  if (probe[0] == '.' || !matchesDosPattern(searchFields_, probe.c_str())) return;
  // A folder read again for the next matches lists them again.
  for (const auto& [host, read] : passedOver_) {
    if (host == hostName) return;
  }
  passedOver_.emplace_back(hostName, text);
}

void PosixFileSystem::namesPassedOver(std::vector<std::string>& names) {
  names.clear();
  for (const auto& [host, read] : passedOver_) names.push_back(read);
}

Status PosixFileSystem::findNext(char (&name)[kFileNameSize]) {
  if (nextMatch_ >= matches_.size()) {
    if (!moreMatches_) return failure(StatusCode::kNotFound);
    MatchName last = matches_.back();
    size_t stillAhead = readAheadUntil_ > nextMatch_ ? readAheadUntil_ - nextMatch_ : 0;
    if (Status loaded = loadMatches(&last); !loaded.ok()) return loaded;
    readAheadUntil_ = stillAhead;
  }
  std::memcpy(name, matches_[nextMatch_++].data(), kFileNameSize);
  if (nextMatch_ < readAheadUntil_) readAhead();
  return okStatus();
}

void PosixFileSystem::readAhead() {
  size_t end = std::min(nextMatch_ + kFilesReadAhead, matches_.size());
  for (readAheadEnd_ = std::max(readAheadEnd_, nextMatch_); readAheadEnd_ < end; ++readAheadEnd_) {
    std::string& path = readAheadPath_;
    const char* match = matches_[readAheadEnd_].data();
    if (isAsciiText(match)) {
      joinHostPath(path, searchDirectory_, match);
    } else {
      std::string host;
      writeHostText(match, host);
      joinHostPath(path, searchDirectory_, host);
    }
    const EntryAt at = entryAt(path);
    int fd = ::openat(at.folder, at.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    ::close(fd);
  }
}

int PosixFileSystem::currentDrive() { return kHostDrive; }

void PosixFileSystem::currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) {
  if (drive == kHostDrive) {
    dosCurrentDirectory(path);
  } else {
    std::snprintf(path, sizeof path, "%c:\\", static_cast<char>('@' + drive));
  }
}

Status PosixFileSystem::openLabelsHandle(const char* name, FileHandle& file) {
  failureReason_.clear();
  // Other device names are files here.
  const LabelsDeviceName device = labelsDeviceName(name);
  if (device == LabelsDeviceName::kPrinter) {
    file = openPrinter();
    return file == kNoFile ? hostFailure(StatusCode::kIoError, failureReason_) : okStatus();
  }
  if (device == LabelsDeviceName::kDiscard) {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd < 0 ? hostFailure(errno) : attach(fd, file);
  }
  // A FIFO or a device is written as any program writes to one: opened
  // write-only, waiting for its reader, and every byte must reach it.
  std::string host, resolved;
  if (!mapDosPath(name, host) || host.empty()) return hostFailure(ENOENT);
  struct stat st;
  if (resolver_.resolveForCreate(host, resolved, Spelling::kTyped)) {
    const EntryAt at = entryAt(resolved);
    if (::fstatat(at.folder, at.name, &st, 0) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      int fd = openFollowingSafely(at, O_WRONLY | O_NOCTTY | O_CLOEXEC, st);
      if (fd < 0) return hostFailure(errno);
      if (int error = refuseForeignFileOpen(fd, st, at.folder, at.name); error != 0) {
        ::close(fd);
        return hostFailure(error);
      }
      Status attached = attach(fd, file);
      if (attached.ok()) slots_[file].pipe = true;
      return attached;
    }
  }
  return create(host, file);
}

// The labels output: one slot, closed when the object goes.
class PosixFileSystem::SlotOutput : public OutputFile {
 public:
  SlotOutput(PosixFileSystem& fs, FileHandle handle) : fs_(fs), handle_(handle) {}
  ~SlotOutput() override {
    if (handle_ != kNoFile) fs_.close(handle_);
  }
  Status write(const uint8_t* data, size_t n) override {
    return handle_ != kNoFile ? fs_.write(handle_, data, n) : hostFailure(EBADF);
  }
  Status close() override {
    return handle_ != kNoFile ? fs_.close(std::exchange(handle_, kNoFile)) : hostFailure(EBADF);
  }

 private:
  PosixFileSystem& fs_;
  FileHandle handle_;
};

// A new return begun: one slot, removed when the object goes uncommitted.
class PosixFileSystem::SlotNewReturn : public NewReturn {
 public:
  SlotNewReturn(PosixFileSystem& fs, FileHandle handle) : fs_(fs), handle_(handle) {}
  ~SlotNewReturn() override {
    if (handle_ != kNoFile) fs_.discardNewReturn(handle_);
  }
  Status commit(const char* newPath, const uint8_t* data, size_t n, bool replace) override {
    if (handle_ == kNoFile) return hostFailure(EBADF);
    Status status = fs_.commitNewReturn(handle_, newPath, data, n, replace);
    // A name found taken leaves the file as it was, to be committed again.
    if (replace || status.code != StatusCode::kExists) handle_ = kNoFile;
    return status;
  }
  Status discard() override {
    return handle_ != kNoFile ? fs_.discardNewReturn(std::exchange(handle_, kNoFile)) : hostFailure(EBADF);
  }
  bool joinsGroupCommit() override { return handle_ != kNoFile && fs_.joinsGroupCommit(handle_); }
  Status write(const uint8_t* data, size_t n) override {
    return handle_ != kNoFile ? fs_.writeForGroupCommit(handle_, data, n) : hostFailure(EBADF);
  }
  Status commitOver(const char* newPath, const uint8_t* data, size_t n, const StandingFile& asked) override {
    if (handle_ == kNoFile) return hostFailure(EBADF);
    Status status = fs_.commitNewReturn(handle_, newPath, data, n, true, &asked);
    // A file that is not the one asked about leaves it uncommitted.
    Slot* s = fs_.slot(handle_);
    if (s == nullptr || !s->newReturn) handle_ = kNoFile;
    return status;
  }

 private:
  PosixFileSystem& fs_;
  FileHandle handle_;
};

Status PosixFileSystem::openLabelsOutput(const char* name, std::unique_ptr<OutputFile>& file) {
  FileHandle handle = kNoFile;
  Status status = openLabelsHandle(name, handle);
  if (status.ok()) file = std::make_unique<SlotOutput>(*this, handle);
  return status;
}

Status PosixFileSystem::createNewReturn(const char* newPath, const FileFacts& model,
                                        std::unique_ptr<NewReturn>& file) {
  FileHandle handle = kNoFile;
  Status status = createNewReturnHandle(newPath, model, handle);
  if (status.ok()) file = std::make_unique<SlotNewReturn>(*this, handle);
  return status;
}

namespace {

class PosixReportFile : public ReportFile {
 public:
  explicit PosixReportFile(int fd) : fd_(fd) {}
  ~PosixReportFile() override {
    armReportEnding(fd_, nullptr);
    ::close(fd_);
  }
  PosixReportFile(const PosixReportFile&) = delete;
  PosixReportFile& operator=(const PosixReportFile&) = delete;

  // One call for the line; only a write the host cut short (a full disk,
  // a signal) goes on with the rest.
  Status append(const char* text, size_t n) override {
    int error = writeAll(fd_, reinterpret_cast<const uint8_t*>(text), n);
    return error == 0 ? okStatus() : hostFailure(error);
  }
  Status appendWithEndings(const char* text, size_t n, const std::string* endings) override {
    InterruptionsHeld held;
    Status appended = append(text, n);
    if (endings == nullptr) {
      armReportEnding(fd_, nullptr);
    } else {
      const char* texts[kReportEndingSignals] = {endings[0].c_str(), endings[1].c_str(), endings[2].c_str()};
      armReportEnding(fd_, texts);
    }
    return appended;
  }
  Status sync() override { return ::fdatasync(fd_) == 0 ? okStatus() : hostFailure(errno); }

 private:
  int fd_;
};

// The text report's lines in the host's encoding.
class HostTextReportFile : public ReportFile {
 public:
  explicit HostTextReportFile(std::unique_ptr<ReportFile> file) : file_(std::move(file)) {}
  Status append(const char* text, size_t n) override {
    if (isAsciiText(std::string_view(text, n))) return file_->append(text, n);
    std::string host;
    writeHostText(std::string_view(text, n), host);
    return file_->append(host.data(), host.size());
  }
  // The endings a stop would write go to the host's encoding too.
  Status appendWithEndings(const char* text, size_t n, const std::string* endings) override {
    std::string line = hostText(std::string_view(text, n));
    if (endings == nullptr) return file_->appendWithEndings(line.data(), line.size(), nullptr);
    const std::string hostEndings[3] = {hostText(endings[0]), hostText(endings[1]), hostText(endings[2])};
    return file_->appendWithEndings(line.data(), line.size(), hostEndings);
  }
  Status sync() override { return file_->sync(); }

 private:
  static std::string hostText(std::string_view text) {
    if (isAsciiText(text)) return std::string(text);
    std::string host;
    writeHostText(text, host);
    return host;
  }
  std::unique_ptr<ReportFile> file_;
};

}  // namespace

Status PosixFileSystem::openTextReport(const char* hostPath, std::unique_ptr<ReportFile>& file) {
  std::unique_ptr<ReportFile> opened;
  Status status = openReport(hostPath, opened);
  if (status.ok()) file = std::make_unique<HostTextReportFile>(std::move(opened));
  return status;
}

Status PosixFileSystem::openReport(const char* hostPath, std::unique_ptr<ReportFile>& file) {
  if (hostPath[0] == '\0') return hostFailure(ENOENT);
  const EntryAt at{AT_FDCWD, hostPath};
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // Created only where nothing stands, a link not even dangling; a link is
  // then followed as returns are, or refused. Another user's file in a
  // shared folder is not written.
  if (int error = checkFolderLinks(at); error != 0) return hostFailure(error);
  int fd = ::openat(at.folder, at.name, kFlags | O_CREAT | O_NOFOLLOW, 0666);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return hostFailure(error);
  }
  if (fd < 0 && errno == ELOOP) fd = openFollowingSafely(at, kFlags, st);
  if (fd < 0) {
    // A FIFO without a reader refuses a non-blocking writer: it is no file.
    return errno == ENXIO ? failure(StatusCode::kNotAFile) : hostFailure(errno);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return failure(StatusCode::kNotAFile);
  }
  if (int error = refuseForeignFileOpen(fd, st, at.folder, at.name); error != 0) {
    ::close(fd);
    return hostFailure(error);
  }
  if (int error = makeBlocking(fd); error != 0) {
    ::close(fd);
    return hostFailure(error);
  }
  file = std::make_unique<PosixReportFile>(fd);
  return okStatus();
}

FileHandle PosixFileSystem::openPrinter() {
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) {
    failureReason_ = std::string("lp: ") + std::strerror(errno);
    return kNoFile;
  }
  FILE* errors = std::tmpfile();
  if (errors != nullptr) ::fcntl(::fileno(errors), F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errors != nullptr) posix_spawn_file_actions_adddup2(&actions, ::fileno(errors), 2);
  // A queue that reads text gets the labels as UTF-8, at 10 characters and
  // 6 lines an inch, each line on one printed line: a line padded with the
  // last label's gap beyond the page is cut at its edge, never wrapped onto
  // the next label. A raw queue gets the bytes as they are.
  const bool text = defaultQueueReadsText();
  char program[] = "lp";
  char option[] = "-o";
  char noWrap[] = "wrap=false", pitch[] = "cpi=10", spacing[] = "lpi=6";
  char* rawArguments[] = {program, nullptr};
  char* textArguments[] = {program, option, noWrap, option, pitch, option, spacing, nullptr};
  char** arguments = text ? textArguments : rawArguments;
  pid_t process;
  int result = spawnSpoolerProgram(actions, arguments, process);
  ::close(input[0]);
  if (result != 0) {
    ::close(input[1]);
    if (errors != nullptr) std::fclose(errors);
    failureReason_ = std::string("lp: ") + std::strerror(result);
    return kNoFile;
  }
  FileHandle handle = kNoFile;
  if (!attach(input[1], handle).ok()) {
    int status;
    while (::waitpid(process, &status, 0) < 0 && errno == EINTR) {
    }
    if (errors != nullptr) std::fclose(errors);
    return kNoFile;
  }
  Slot& s = slots_[handle];
  s.printer = true;
  s.printerText = text;
  s.spoolerProcess = process;
  s.spoolerErrors = errors;
  return handle;
}

bool PosixFileSystem::finishPrinter(Slot& s, bool written) {
  int status = 0;
  while (::waitpid(s.spoolerProcess, &status, 0) < 0 && errno == EINTR) {
  }
  bool spoolerOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!spoolerOk) {
    failureReason_ = firstLine(s.spoolerErrors);
    if (failureReason_.empty()) failureReason_ = "lp failed";
  } else if (!written) {
    failureReason_ = "lp did not take all of the labels";
  }
  if (s.spoolerErrors != nullptr) std::fclose(s.spoolerErrors);
  s.spoolerErrors = nullptr;
  s.spoolerProcess = -1;
  s.printer = false;
  s.printerText = false;
  return spoolerOk && written;
}

}  // namespace rollfwd
