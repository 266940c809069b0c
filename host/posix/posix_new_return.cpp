#include "host/posix/posix_new_return.h"

// Divisions, in order:
//   attributes of a replacement   bits, owner, group and ACL, bounded by the old return
//   unnamed and hidden files      O_TMPFILE linked in through /proc, hidden names
//   renames that keep a name      renameat2, a link, or a look under the folder's lock;
//                                 the file the question saw, still there
//   the group                     what new returns share with the file system
//   a new return                  begun, written, committed or discarded

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "host/dos_names.h"
#include "host/interruptions_held.h"
#include "host/posix/posix_calls.h"
#include "host/posix/posix_error.h"
#include "host/posix/posix_file_system.h"
#include "host/posix/posix_interruption.h"

namespace rollfwd {
namespace {

// ---- attributes of a replacement ----

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The path through which an entry's attributes are reached by name: the
// file is not opened, since it may allow its owner no reading; through the
// held folder's entry in /proc when it has one.
std::string attributePath(EntryAt at) {
  if (at.folder == AT_FDCWD) return at.name;
  std::string path = "/proc/self/fd/";
  path += std::to_string(at.folder);
  path += '/';
  path += at.name;
  return path;
}

// Whether the file at `path` has the ACL `value` exactly.
bool hasAcl(const std::string& path, const std::vector<char>& value) {
  std::vector<char> own(value.size() + 1);
  ssize_t length = ::lgetxattr(path.c_str(), kAccessAcl, own.data(), own.size());
  return length >= 0 && static_cast<size_t>(length) == value.size() &&
         std::equal(value.begin(), value.end(), own.begin());
}

// Copies the extended attributes; the ACL only when the file at `model`
// has the same one (none when model.name is null).
int copyExtendedAttributes(EntryAt from, int to, EntryAt model) {
  const std::string path = attributePath(from);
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
    if (std::strcmp(name, kAccessAcl) == 0 && (model.name == nullptr || !hasAcl(attributePath(model), value))) {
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

// Gives the new file at `fd` what the file `st` it replaces has, as far
// as that grants no one more than the old return `model` (read from the
// host path `modelPath`): the bits of both, the owner and group where they
// are the old return's, and the ACL where it is the old return's own; a
// group it cannot have loses its bits. 0, or the host's reason why that
// cannot be done (the new file must then not replace it).
int takeAttributes(PathResolver& resolver, int fd, EntryAt replaced, const struct stat& st, const FileFacts& model,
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
  const EntryAt modelAt = modelPath.empty() ? EntryAt{AT_FDCWD, nullptr} : resolver.entryAt(modelPath);
  // The ACL after the owners, as it names them; the exact bits last, which
  // the umask had narrowed, and which bound the ACL's named entries.
  if (int error = copyExtendedAttributes(replaced, fd, modelAt); error != 0) return error;
  return ::fchmod(fd, bits) == 0 ? 0 : errno;
}

// ---- unnamed and hidden files ----

// A file without a name in the folder (held as `folder`, or else at
// `directory`), or -1 where the host cannot make one.
int openUnnamed(NewReturnGroup& group, int folder, std::string_view directory, mode_t bits) {
#ifdef O_TMPFILE
  // The name is given through the descriptor's entry in /proc, which
  // needs no privilege.
  if (group.unnamedFiles < 0) group.unnamedFiles = posixCalls().access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
  if (group.unnamedFiles == 0) return -1;
  int fd;
  if (folder != AT_FDCWD) {
    fd = posixCalls().openat(folder, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, bits);
  } else {
    fd = posixCalls().openat(AT_FDCWD, std::string(directory).c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, bits);
  }
  // File systems without unnamed files say so in one of these ways.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) group.unnamedFiles = 0;
  return fd;
#else
  (void)group;
  (void)folder;
  (void)directory;
  (void)bits;
  return -1;
#endif
}

// Gives an unnamed file a name, which must be free: 0 or the host's reason.
int linkUnnamed(int fd, EntryAt at) {
  char self[32] = "/proc/self/fd/";
  const size_t prefix = std::strlen(self);
  *std::to_chars(self + prefix, self + sizeof self - 1, fd).ptr = '\0';
  return posixCalls().linkat(AT_FDCWD, self, at.folder, at.name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// A hidden file of this process's own, created new: never a file or link
// already standing at its name.
int createHidden(EntryAt hidden, mode_t bits) {
  return posixCalls().openat(hidden.folder, hidden.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
}

// Takes a hidden name of this process's own beside `target` into `name`,
// through `make`, which gets the name's entry and gives 0 or the host's
// reason, EEXIST for a name already taken: the next name is tried then.
// The name taken is armed, to be removed if the run is interrupted.
template <typename Make>
int takeHiddenNameIn(NewReturnGroup& group, std::string_view target, std::string& name, Make&& make) {
  const HostPathParts parts = hostPathParts(target);
  // The host's name, the process number and a count make the name this
  // process's own, and tell whoever finds it after a crash who left it.
  std::string& stamp = group.hiddenStamp;
  if (stamp.empty()) {
    char host[64] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    for (const char* c = host; *c != '\0' && stamp.size() < 16; ++c) {
      bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-';
      if (!plain) break;
      stamp += *c;
    }
    if (stamp.empty()) stamp = "host";
    stamp += '-';
    stamp += std::to_string(::getpid());
    stamp += '-';
  }
  name.assign(parts.directory == "/" ? std::string_view() : parts.directory);
  name += "/.";
  name.append(parts.name.substr(0, parts.name.find('.')));
  name += '.';
  name += stamp;
  const size_t prefixLength = name.size();
  for (int attempt = 0; attempt < 100; ++attempt) {
    name.resize(prefixLength);
    name += std::to_string(group.temporaryCount++);
    name += ".TMP";
    const EntryAt hidden = group.resolver.entryAt(name);
    InterruptionsHeld held;
    if (!armTemporaryFile(hidden.folder, hidden.name)) return ENAMETOOLONG;
    int error = make(hidden);
    if (error == 0) return 0;
    disarmTemporaryFile();
    if (error != EEXIST) return error;
  }
  name.clear();
  return EEXIST;
}

// ---- renames that keep a name ----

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
    while ((result = posixCalls().flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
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

// Renames, failing with EEXIST when the new name is taken.
int renameWithoutReplacing(EntryAt from, EntryAt to) {
  const PosixCalls& calls = posixCalls();
  if (calls.renameat2(from.folder, from.name, to.folder, to.name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system that cannot rename so: a second link fails as well when
  // the name is taken.
  if (calls.linkat(from.folder, from.name, to.folder, to.name, 0) == 0) {
    calls.unlinkat(from.folder, from.name, 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // Nor that: the name is looked at and the file renamed to it under the
  // folder's lock, so that no other run takes the name in between.
  FolderLock locked(to);
  struct stat st;
  if (::fstatat(to.folder, to.name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return calls.renameat(from.folder, from.name, to.folder, to.name) == 0 ? 0 : errno;
}

// Whether the file at `at` is still the one the question saw: 0, EEXIST
// for another one, ENXIO for no ordinary file, EACCES for a read-only one.
int stillAsked(EntryAt at, const StandingFile& asked) {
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


}  // namespace

// ---- the group ----

size_t groupCommitRoomOfHost() {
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

void NewReturnGroup::noteChangedFolder(std::string_view directory) {
  if (std::find(changedFolders.begin(), changedFolders.end(), directory) == changedFolders.end()) {
    changedFolders.emplace_back(directory);
  }
}

bool NewReturnGroup::anyWritten() const {
  return std::any_of(open.begin(), open.end(), [](const PosixNewReturn* file) { return file->written_; });
}

// ---- a new return ----

PosixNewReturn::PosixNewReturn(std::shared_ptr<NewReturnGroup> group, int fd) : group_(std::move(group)), fd_(fd) {
  group_->open.push_back(this);
}

PosixNewReturn::~PosixNewReturn() {
  if (!done_) discard();
}

void PosixNewReturn::leaveGroup() {
  done_ = true;
  group_->open.erase(std::find(group_->open.begin(), group_->open.end(), this));
}

template <typename Make>
int PosixNewReturn::takeHiddenName(std::string& name, Make&& make) {
  return takeHiddenNameIn(*group_, target_, name, std::forward<Make>(make));
}

Status PosixNewReturn::begin(std::shared_ptr<NewReturnGroup> group, const char* newPath, std::string target,
                             const struct stat* replaced, const FileFacts& model, std::string modelPath,
                             std::unique_ptr<NewReturn>& file) {
  NewReturnGroup& g = *group;
  // New returns waiting for their names in a group commit hold their
  // descriptors: at most the room it has, and a few for the rest of the run.
  if (g.open.size() >= groupCommitRoomOfHost() + 16) return posixError(EMFILE);
  const EntryAt at = g.resolver.entryAt(target);
  mode_t bits = 0666;
  if (replaced != nullptr) {
    // Made for its owner alone until takeAttributes gives it its bits: no
    // one opens it meanwhile to read it later.
    bits = replaced->st_mode & S_IRWXU;
  } else if (model.permissionBits >= 0) {
    bits = static_cast<mode_t>(model.permissionBits);
  }

  // The new return is written unnamed and given its name only once it is
  // whole: until then nothing of it stands in the folder, not even after a
  // kill. Where the host has no unnamed files, a leading period hides it
  // from every search, and O_EXCL with O_NOFOLLOW refuses anything, a
  // planted link included, that already has its name.
  std::string hiddenName;
  int fd = openUnnamed(g, at.folder, hostPathParts(target).directory, bits);
  if (fd < 0) {
    int error = takeHiddenNameIn(g, target, hiddenName, [&](EntryAt hidden) {
      fd = createHidden(hidden, bits);
      return fd >= 0 ? 0 : errno;
    });
    if (error != 0) return posixError(error);
    g.resolver.noteHidden(hiddenName);
  }
  int error = replaced != nullptr ? takeAttributes(g.resolver, fd, at, *replaced, model, modelPath) : 0;
  if (error != 0) {
    InterruptionsHeld held;
    ::close(fd);
    if (!hiddenName.empty()) {
      const EntryAt hidden = g.resolver.entryAt(hiddenName);
      posixCalls().unlinkat(hidden.folder, hidden.name, 0);
      disarmTemporaryFile();
    }
    return posixError(error);
  }
  // The hidden name is not worth a listing's room. The folder's time it
  // changed is taken in with the rename's, or with the removal's.
  std::unique_ptr<PosixNewReturn> made(new PosixNewReturn(std::move(group), fd));
  made->temporaryPath_ = std::move(hiddenName);
  made->target_ = std::move(target);
  made->targetDos_ = newPath;
  made->attributesFrom_ = replaced != nullptr ? replaced->st_ino : 0;
  made->attributesDevice_ = replaced != nullptr ? replaced->st_dev : 0;
  made->model_ = model;
  made->modelPath_ = std::move(modelPath);
  file = std::move(made);
  return okStatus();
}

int PosixNewReturn::nameByCopy(const uint8_t* data, size_t n, bool replace) {
  // The host made the file but cannot give it a name (a user-space file
  // system may have the one operation and not the other): its bytes go
  // into a hidden file, and the run makes hidden files from now on.
  group_->unnamedFiles = 0;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno;
  int copy = -1;
  std::string hiddenName;
  int error = takeHiddenName(hiddenName, [&](EntryAt hidden) {
    copy = createHidden(hidden, st.st_mode & kPermissionBits);
    return copy >= 0 ? 0 : errno;
  });
  if (error != 0) return error;
  group_->resolver.noteHidden(hiddenName);
  if (data != nullptr) {
    error = writeAll(copy, data, n);
  } else {
    // A group commit's bytes are in the unnamed file alone.
    uint8_t room[64 * 1024];
    for (off_t at = 0;;) {
      ssize_t got = ::pread(fd_, room, sizeof room, at);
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
    const EntryAt at = group_->resolver.entryAt(target_);
    if (::fstatat(at.folder, at.name, &replaced, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(replaced.st_mode)) {
      error = takeAttributes(group_->resolver, copy, at, replaced, model_, modelPath_);
    }
  }
  ::close(std::exchange(fd_, copy));
  temporaryPath_ = std::move(hiddenName);
  return error;
}

Status PosixNewReturn::commit(const char* newPath, const uint8_t* data, size_t n, bool replace) {
  return place(newPath, data, n, replace, nullptr);
}

Status PosixNewReturn::commitOver(const char* newPath, const uint8_t* data, size_t n, const StandingFile& asked) {
  return place(newPath, data, n, true, &asked);
}

Status PosixNewReturn::place(const char* newPath, const uint8_t* data, size_t n, bool replace,
                             const StandingFile* asked) {
  if (done_) return posixError(EBADF);
  NewReturnGroup& group = *group_;
  PathResolver& resolver = group.resolver;
  const PosixCalls& calls = posixCalls();
  // The whole new return in one write, once: a commit tried again after
  // the name was found taken, or one of a group commit, has its bytes in
  // the file already.
  int error = written_ ? 0 : writeAll(fd_, data, n);
  written_ = error == 0;
  std::string& target = target_;
  std::string host;
  // The name resolved when the file was made, unless it is given another.
  if (error == 0 && targetDos_ != newPath &&
      !(mapDosPath(newPath, host) && !host.empty() && resolver.resolveForCreate(host, target))) {
    error = ENOENT;
  }
  const EntryAt at = resolver.entryAt(target);
  if (error == 0 && replace) {
    // A file that took the name after the new return was begun (its
    // question answered at the last step) gives it what it has too.
    struct stat st;
    if (::fstatat(at.folder, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        (st.st_ino != attributesFrom_ || st.st_dev != attributesDevice_)) {
      error = takeAttributes(resolver, fd_, at, st, model_, modelPath_);
      if (error == 0) {
        attributesFrom_ = st.st_ino;
        attributesDevice_ = st.st_dev;
      }
    }
  }
  // No new return takes a name before its data is on the disk: after a
  // power cut the name holds the old return, the whole new one, or
  // nothing. A group commit made it durable before, with the others.
  if (error == 0 && durableError_ != 0) error = durableError_;
  if (error == 0 && !durable_) {
    if (calls.fdatasync(fd_) != 0) {
      error = errno;
    } else {
      durable_ = true;
    }
  }
  bool placed = false;
  if (error == 0 && temporaryPath_.empty()) {
    // An unnamed file takes a free name in one link, which refuses a name
    // taken meanwhile; a replacement is linked in at a hidden name, whole,
    // and renamed from there.
    std::string hiddenName;
    error = replace ? takeHiddenName(hiddenName, [&](EntryAt hidden) { return linkUnnamed(fd_, hidden); })
                    : linkUnnamed(fd_, at);
    if (error == 0 && replace) {
      temporaryPath_ = std::move(hiddenName);
      resolver.noteHidden(temporaryPath_);
    }
    placed = error == 0 && !replace;
    if (error != 0 && error != EEXIST) {
      error = nameByCopy(data, n, replace);
      if (error == 0 && calls.fdatasync(fd_) != 0) error = errno;
    }
  }
  if (error == 0 && !placed && !replace) {
    // Renamed while still open, so that a name found taken leaves the file
    // as it was, to be committed again once the user agrees. A share that
    // renames no open file (EBUSY) gets it closed first, and opened again
    // when the name was taken.
    const EntryAt hidden = resolver.entryAt(temporaryPath_);
    error = renameWithoutReplacing(hidden, at);
    if (error == EBUSY) {
      error = ::close(std::exchange(fd_, -1)) == 0 ? renameWithoutReplacing(hidden, at) : errno;
      if (error == EEXIST) {
        fd_ = calls.openat(hidden.folder, hidden.name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd_ < 0) error = errno;
      }
    }
    if (error == 0) {
      resolver.noteHidden(temporaryPath_);
      InterruptionsHeld held;
      temporaryPath_.clear();
      disarmTemporaryFile();
      placed = true;
    }
  }
  if (error == EEXIST && !replace) {
    // The listing did not show it: the next look at the name looks there.
    resolver.noteTaken(target);
    return posixError(EEXIST);
  }
  // What the question saw must be what is replaced: another file at the
  // name now is asked about again, one that is no file or read-only now is
  // refused as it would have been before the question. The file stays as
  // it is, to be committed again or discarded.
  if (error == 0 && replace && asked != nullptr) {
    if (int changed = stillAsked(at, *asked); changed != 0) return posixError(changed);
  }
  // Closed before a replacement's rename: a file whose close failed must
  // not take the place of the return it replaces.
  leaveGroup();
  if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0 && error == 0) error = errno;
  {
    InterruptionsHeld held;
    if (!temporaryPath_.empty()) {
      const EntryAt hidden = resolver.entryAt(temporaryPath_);
      // rename() replaces a link standing at the name; it never follows it.
      // SPEED: the file replaced is held open across the rename, so that
      // letting go of it (its blocks freed, the inode released) happens
      // when the helper closes it, not here; it is gone from the folder
      // all the same, and a power cut meanwhile leaves only the new return
      // under the name.
      const int replacedFile = error == 0 && group.backgroundSync != nullptr
                                   ? ::openat(at.folder, at.name, O_PATH | O_NOFOLLOW | O_CLOEXEC)
                                   : -1;
      if (error == 0 && calls.renameat(hidden.folder, hidden.name, at.folder, at.name) != 0) error = errno;
      if (replacedFile >= 0) group.backgroundSync->closeLater(replacedFile);
      if (error != 0 && calls.unlinkat(hidden.folder, hidden.name, 0) != 0 && !missingEntry(errno)) {
        noteLeftBehind(errno);
      }
      disarmTemporaryFile();
    } else if (placed && error != 0) {
      calls.unlinkat(at.folder, at.name, 0);
    }
  }
  if (error != 0) return posixError(error);
  resolver.noteAdded(target);
  group.noteChangedFolder(hostPathParts(target).directory);
  return okStatus();
}

Status PosixNewReturn::discard() {
  if (done_) return posixError(EBADF);
  NewReturnGroup& group = *group_;
  leaveGroup();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // An unnamed file goes with its descriptor.
  if (temporaryPath_.empty()) return okStatus();
  int error = 0;
  {
    InterruptionsHeld held;
    const EntryAt hidden = group.resolver.entryAt(temporaryPath_);
    if (posixCalls().unlinkat(hidden.folder, hidden.name, 0) != 0) error = errno;
    disarmTemporaryFile();
  }
  group.resolver.noteChanged(hostPathParts(temporaryPath_).directory);
  if (error != 0) noteLeftBehind(error);
  return error == 0 ? okStatus() : posixError(error);
}

void PosixNewReturn::noteLeftBehind(int error) {
  // Told as the program spells paths: the new return's folder and the
  // hidden name.
  std::string name(targetDos_.c_str(), lastComponent(targetDos_.c_str()));
  name += hostPathParts(temporaryPath_).name;
  group_->leftBehind.emplace_back(std::move(name), error);
}

bool PosixNewReturn::joinsGroupCommit() {
  return !done_ && temporaryPath_.empty() && groupCommitRoomOfHost() > 0;
}

Status PosixNewReturn::write(const uint8_t* data, size_t n) {
  if (done_ || written_) return posixError(EBADF);
  int error = writeAll(fd_, data, n);
  written_ = error == 0;
  if (error != 0) return posixError(error);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return okStatus();
  if (group_->backgroundSync == nullptr) group_->backgroundSync = BackgroundSync::start(fd_, st.st_dev);
  if (group_->backgroundSync != nullptr) writtenAt_ = group_->backgroundSync->noteWritten(st.st_dev, n);
  return okStatus();
}

}  // namespace rollfwd
