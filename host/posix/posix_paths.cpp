#include "host/posix/posix_paths.h"

// Divisions, in order:
//   DOS paths on the host   mapping, the current directory, splitting and joining
//   folders held            the run's folders by handle, entries reached through them
//   listings                the names of a folder kept, and kept true (inotify)
//   resolving               each component found in any letter case
//   the run's own changes   what the program adds and removes, told to its listings

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdio>
#include <cstring>

#include "host/cp437.h"
#include "host/dos_names.h"
#include "host/native_host.h"
#include "host/posix/posix_encoding.h"
#include "host/posix/posix_shared_folders.h"

namespace rollfwd {
namespace {

// Directory listings kept at once: a conversion works in two directories.
constexpr size_t kListingsKept = 4;
constexpr int64_t kSettledNanoseconds = 20'000'000;

// A host name in DOS's upper or lower case: read into code page 437, cased
// there, and spelled in the host's encoding again. A name the code page
// cannot spell is cased in its ASCII letters alone.
std::string casedName(std::string_view name, char (*caseOf)(char)) {
  std::string cased;
  if (isAsciiText(name) || !readHostText(name, cased)) {
    cased.assign(name);
    for (char& c : cased) c = static_cast<unsigned char>(c) < 0x80 ? caseOf(c) : c;
    return cased;
  }
  for (char& c : cased) c = caseOf(c);
  std::string host;
  writeHostText(cased, host);
  return host;
}

std::string upperName(std::string_view name) { return casedName(name, cp437Upper); }

std::string lowerName(const std::string& name) { return casedName(name, cp437Lower); }

// Names a filter part holds at the least, and bits it spends on each. A
// filled part takes the next names into one twice its size.
constexpr size_t kFilterPartNames = 1024;
constexpr size_t kFilterBitsPerName = 32;
constexpr size_t kFilterGrowth = 2;
constexpr uint64_t kFilterBitsSet = 8;
// A directory entry of an 8.3 name takes 20 to 28 bytes of the directory's
// size on the common file systems: a folder read is filtered for one name
// in this many bytes.
constexpr int64_t kDirectoryBytesPerName = 24;

// What a listing keeps of a name. Eight bits of a filter part per
// upper-cased name, from its hash: with 32 bits a name, a name that is not
// there passes for one in about 1 case out of 175,000 in a full part. Every
// part a name is tried in adds its chance, and a folder the program fills
// from empty gains a part at every growth.
struct NameKey {
  uint64_t hash;   // of the upper-cased name
  bool mixedCase;  // the name holds both upper and lower case letters
};

// Both in one pass over the name, upper-casing on the way.
NameKey nameKey(std::string_view name) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  bool upper = false, lower = false;
  // A name beyond ASCII is keyed by its upper case in code page 437.
  std::string text;
  if (!isAsciiText(name) && readHostText(name, text)) name = text;
  for (char c : name) {
    char capital = cp437Upper(c);
    upper = upper || cp437Lower(c) != c;
    lower = lower || capital != c;
    hash = (hash ^ static_cast<uint8_t>(capital)) * 1099511628211ull;
  }
  return {hash, upper && lower};
}

template <typename Words, typename Visit>
void forFilterBits(Words& words, uint64_t hash, Visit visit) {
  const uint64_t mask = words.size() * 64 - 1;  // a power of two
  const uint64_t step = (hash >> 32) | 1;
  for (uint64_t i = 0; i < kFilterBitsSet; ++i) {
    uint64_t bit = (hash + i * step) & mask;
    visit(words[bit / 64], uint64_t{1} << (bit % 64));
  }
}

size_t filterWords(size_t names) {
  size_t words = 1;
  while (words * 64 < names * kFilterBitsPerName) words *= 2;
  return words;
}

void addFilterPart(std::vector<uint64_t>& words, size_t& capacity, size_t names) {
  capacity = std::max(names, kFilterPartNames);
  words.assign(filterWords(capacity), 0);
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path;
  joinHostPath(path, directory, name);
  return path;
}

// File systems whose changes all pass through this kernel, so that it
// reports them whoever makes them.
bool reportsEveryChange(decltype(statfs::f_type) type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC: return true;
    default: return false;
  }
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---- DOS paths on the host ----

bool mapDosPath(const char* dosPath, std::string& hostPath) {
  hostPath.clear();
  const char* rest = dosPath;
  bool hasDrive = dosPath[0] != '\0' && dosPath[1] == ':' &&
                  ((dosPath[0] >= 'A' && dosPath[0] <= 'Z') || (dosPath[0] >= 'a' && dosPath[0] <= 'z'));
  if (hasDrive) {
    if (upperAscii(dosPath[0]) != 'C') return false;
    rest = dosPath + 2;
    while (*rest == '\\' || *rest == '/') ++rest;
    hostPath.push_back('/');
  }
  // Copied at once (in the host's encoding), then the separators turned in
  // place.
  size_t start = hostPath.size();
  if (isAsciiText(rest)) {
    hostPath.append(rest);
  } else {
    std::string host;
    writeHostText(rest, host);
    hostPath += host;
  }
  std::replace(hostPath.begin() + static_cast<std::ptrdiff_t>(start), hostPath.end(), '\\', '/');
  return true;
}

void dosCurrentDirectory(char (&path)[kCurrentDirectorySize]) {
  std::snprintf(path, sizeof path, ".");
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr || cwd[0] != '/') return;
  // A backslash in a host name would turn into a separator on the way back.
  if (std::strchr(cwd, '\\') != nullptr) return;
  // In code page 437, as every path of the program; a folder it cannot
  // spell could not be named again.
  std::string text;
  if (!readHostText(cwd + 1, text)) return;
  size_t length = text.size();
  if (3 + length >= sizeof path) return;
  // Copied rather than printed: the length is checked above, and a bounded
  // printf of it draws -Wformat-truncation in size-optimized builds.
  path[0] = 'C';
  path[1] = ':';
  path[2] = '\\';
  std::memcpy(path + 3, text.c_str(), length + 1);
  for (char* c = path + 3; *c; ++c) {
    if (*c == '/') *c = '\\';
  }
}

struct dirent* nextEntry(DIR* listing, int& error) {
  errno = 0;
  struct dirent* entry = ::readdir(listing);
  error = entry == nullptr ? errno : 0;
  return entry;
}

HostPathParts hostPathParts(std::string_view path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
  if (slash == std::string_view::npos) return {".", path.substr(0, end)};
  if (end == 1) return {"/", {}};
  size_t directoryEnd = slash;
  while (directoryEnd > 1 && path[directoryEnd - 1] == '/') --directoryEnd;
  return {slash == 0 ? std::string_view("/") : path.substr(0, directoryEnd), path.substr(slash + 1, end - slash - 1)};
}

void splitHostPath(const std::string& path, std::string& directory, std::string& name) {
  HostPathParts parts = hostPathParts(path);
  directory.assign(parts.directory);
  name.assign(parts.name);
}

void joinHostPath(std::string& path, std::string_view directory, std::string_view name) {
  const size_t stem = directory == "/" ? 0 : directory.size();
  path.resize(stem + 1 + name.size());
  directory.copy(path.data(), stem);
  path[stem] = '/';
  name.copy(path.data() + stem + 1, name.size());
}

namespace {

// A directory path as the resolver keeps it: without trailing slashes, "."
// for none.
std::string directoryKey(std::string_view path) {
  std::string directory(path);
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (directory.empty()) directory.assign(1, '.');
  return directory;
}

}  // namespace

// A path of the program's as the host's own text, in the locale's encoding.
std::string hostPathOf(const std::string& path) {
  std::string host;
  writeHostText(path, host);
  return host;
}

// ---- folders held ----

int PathResolver::holdDirectory(const std::string& path, Spelling spelling, std::string_view alias) {
  std::string directory = directoryKey(path);
  std::string resolved;
  listingError_ = 0;
  ambiguous_ = false;
  if (!resolveDirectory(directory, resolved, spelling)) return listingError_ != 0 ? listingError_ : ENOENT;
  if (heldDirectory(resolved) < 0) {
    // Held through no link that another user planted in a shared folder.
    if (int error = checkLinksOnPath(resolved); error != 0) return error;
    int fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be searched but not read is still held, for what
    // can be done in it by name.
    if (fd < 0 && errno == EACCES) fd = ::open(resolved.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    held_.push_back({resolved, fd});
  }
  if (!alias.empty()) {
    // Paths built on the other spelling reach this directory, never one
    // that only that spelling would find.
    std::string aliasKey = directoryKey(alias);
    if (aliasKey != "/" && aliasKey != "." && aliasKey != directory) {
      forgetRecentDirectories();
      directories_[aliasKey] = resolved;
    }
  }
  return 0;
}

EntryAt PathResolver::entryAt(const std::string& path) {
  const HostPathParts parts = hostPathParts(path);
  // The name must be the path's own end, as it is for the resolved path of
  // a file: it is handed on as a C string.
  if (parts.name.empty() || parts.name.data() + parts.name.size() != path.data() + path.size()) {
    return {AT_FDCWD, path.c_str()};
  }
  int folder = heldDirectory(parts.directory);
  return folder < 0 ? EntryAt{AT_FDCWD, path.c_str()} : EntryAt{folder, parts.name.data()};
}

int PathResolver::heldDirectory(std::string_view directory) {
  if (held_.empty()) return -1;
  for (const HeldDirectory& held : held_) {
    if (held.directory == directory) return held.fd;
  }
  const std::string* found = foundDirectory(directory);
  if (found == nullptr) return -1;
  for (const HeldDirectory& held : held_) {
    if (held.directory == *found) return held.fd;
  }
  return -1;
}

int PathResolver::listingError(std::string_view directory) {
  if (listingError_ == 0) return 0;
  if (unlistedDirectory_ == directory) return listingError_;
  const std::string* found = foundDirectory(directory);
  return found != nullptr && *found == unlistedDirectory_ ? listingError_ : 0;
}

DIR* PathResolver::openListing(const std::string& directory) {
  int held = heldDirectory(directory);
  if (held < 0) return ::opendir(directory.c_str());
  int fd = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) ::close(fd);
  return dir;
}

// ---- listings ----

bool PathResolver::entryExists(const std::string& directory, const std::string& name) {
  struct stat st;
  int held = heldDirectory(directory);
  if (held >= 0) return ::fstatat(held, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  return ::lstat(joinPath(directory, name).c_str(), &st) == 0;
}

bool PathResolver::refreshStamp(Listing& listing) {
  struct stat st;
  int held = heldDirectory(listing.directory);
  int looked = held >= 0 ? ::fstat(held, &st) : ::stat(listing.directory.c_str(), &st);
  if (looked != 0 || !S_ISDIR(st.st_mode)) return false;
  listing.device = static_cast<uint64_t>(st.st_dev);
  listing.inode = static_cast<uint64_t>(st.st_ino);
  listing.modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  listing.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  listing.sizeBytes = static_cast<int64_t>(st.st_size);
  return true;
}

PathResolver::Listing* PathResolver::listingOf(const std::string& directory) {
  auto it = std::find_if(listings_.begin(), listings_.end(),
                         [&](const Listing& l) { return l.directory == directory; });
  if (it != listings_.end() && it->heldHint) {
    std::rotate(listings_.begin(), it, it + 1);
    return &listings_.front();
  }
  if (it != listings_.end() && it->watch >= 0) {
    // What the kernel reported tells, without a look at the directory.
    takeReports();
    if (it->watch >= 0 && !it->changedBehind) {
      std::rotate(listings_.begin(), it, it + 1);
      return &listings_.front();
    }
  }
  Listing current;
  current.directory = directory;
  if (!refreshStamp(current)) {
    if (it != listings_.end()) {
      stopWatch(*it);
      listings_.erase(it);
    }
    return nullptr;
  }
  if (it != listings_.end()) {
    bool sameDirectory = it->device == current.device && it->inode == current.inode;
    bool unchanged = it->modifiedSeconds == current.modifiedSeconds &&
                     it->modifiedNanoseconds == current.modifiedNanoseconds;
    if (it->watch < 0 && !it->changedBehind && sameDirectory && unchanged) {
      std::rotate(listings_.begin(), it, it + 1);
      return &listings_.front();
    }
    stopWatch(*it);
    listings_.erase(it);
  }
  current.filter.emplace_back();
  FilterPart& part = current.filter.back();
  addFilterPart(part.words, part.capacity, static_cast<size_t>(current.sizeBytes / kDirectoryBytesPerName));
  DIR* dir = openListing(directory);
  if (dir == nullptr) {
    if (errno != ENOENT && errno != ENOTDIR) {
      unlistedDirectory_ = directory;
      listingError_ = errno;
    }
    return nullptr;
  }
  // A folder held for the run is read once: its listing is a hint that the
  // program's own changes keep, and a name that another process takes
  // meanwhile is met where it counts, at the last step of a new return,
  // which never replaces anything. Any other folder is watched before it
  // is read, so that a change while it is read is reported.
  current.heldHint = heldDirectory(directory) >= 0;
  if (!current.heldHint) startWatch(current, ::dirfd(dir));
  // A listing cut short by an error is no listing: a name it did not reach
  // may stand in the folder.
  int error = 0;
  while (struct dirent* entry = nextEntry(dir, error)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    remember(current, name);
  }
  ::closedir(dir);
  if (error != 0) {
    stopWatch(current);
    unlistedDirectory_ = directory;
    listingError_ = error;
    return nullptr;
  }
  if (unlistedDirectory_ == directory) listingError_ = 0;
  for (auto& [upper, names] : current.mixedCaseNames) std::sort(names.begin(), names.end());
  if (current.watch < 0) {
    // Directory times may only tick every few milliseconds: a listing of a
    // directory changed that recently is read again next time.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    int64_t age = (static_cast<int64_t>(now.tv_sec) - current.modifiedSeconds) * 1'000'000'000 +
                  (static_cast<int64_t>(now.tv_nsec) - current.modifiedNanoseconds);
    if (age < kSettledNanoseconds) current.modifiedSeconds = current.modifiedNanoseconds = -1;
  }
  listings_.insert(listings_.begin(), std::move(current));
  if (listings_.size() > kListingsKept) {
    stopWatch(listings_.back());
    listings_.pop_back();
  }
  // A change while it was read may or may not stand in it: it is read again
  // next time.
  if (listings_.front().watch >= 0) takeReports();
  return &listings_.front();
}

PathResolver::~PathResolver() {
  if (reports_ >= 0) ::close(reports_);
  for (const HeldDirectory& held : held_) ::close(held.fd);
}

void PathResolver::startWatch(Listing& listing, int directoryFd) {
  listing.watch = -1;
  listing.changedBehind = false;
  if (!watchFolders_ || reportsFailed_) return;
  // Only a local file system reports every change, whoever makes it; on a
  // network or stacked one, changes made elsewhere go unreported.
  struct statfs fs;
  if (::fstatfs(directoryFd, &fs) != 0 || !reportsEveryChange(fs.f_type)) return;
  if (reports_ < 0) {
    reports_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (reports_ < 0) {
      reportsFailed_ = true;
      return;
    }
  }
  listing.watch = ::inotify_add_watch(reports_, listing.directory.c_str(),
                                      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                          IN_MOVE_SELF | IN_ONLYDIR);
}

void PathResolver::stopWatch(Listing& listing) {
  if (listing.watch >= 0) ::inotify_rm_watch(reports_, listing.watch);
  listing.watch = -1;
}

void PathResolver::takeReports() {
  alignas(struct inotify_event) char reports[4096];
  for (;;) {
    ssize_t n = ::read(reports_, reports, sizeof reports);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* report = reinterpret_cast<const struct inotify_event*>(reports + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + report->len);
      // Reports were lost: no watched listing can be trusted.
      const bool lost = (report->mask & IN_Q_OVERFLOW) != 0;
      for (Listing& listing : listings_) {
        if (listing.watch < 0 || (!lost && report->wd != listing.watch)) continue;
        if (lost || (report->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0 ||
            report->len == 0 || !isOwn(listing.directory, report->name)) {
          // Read again at its next use, and watched again then: until
          // then, a busy folder's further reports are not worth reading.
          listing.changedBehind = true;
          stopWatch(listing);
        }
      }
    }
    if (static_cast<size_t>(n) < sizeof reports - sizeof(struct inotify_event) - NAME_MAX - 1) return;
  }
}

void PathResolver::noteOwn(const std::string& resolvedPath) {
  ownChanges_[nextOwnChange_] = resolvedPath;
  nextOwnChange_ = (nextOwnChange_ + 1) % ownChanges_.size();
}

bool PathResolver::watches(const std::string& directory) const {
  return std::any_of(listings_.begin(), listings_.end(),
                     [&](const Listing& l) { return l.directory == directory && l.watch >= 0; });
}

bool PathResolver::isOwn(std::string_view directory, const char* name) const {
  // The path joined as joinPath joins it, compared in place: the name
  // first, which tells most changes apart, and the latest changes first,
  // whose reports come soonest.
  const size_t stem = directory == "/" ? 0 : directory.size();
  const size_t length = std::strlen(name);
  for (size_t n = 0; n < ownChanges_.size(); ++n) {
    const std::string& own = ownChanges_[(nextOwnChange_ + ownChanges_.size() - 1 - n) % ownChanges_.size()];
    if (own.size() != stem + 1 + length) continue;
    const char* path = own.data();
    if (path[stem] == '/' && std::memcmp(path + stem + 1, name, length) == 0 &&
        std::memcmp(path, directory.data(), stem) == 0) {
      return true;
    }
  }
  return false;
}

// ---- resolving ----

const std::string* PathResolver::foundDirectory(std::string_view directory) {
  for (const RecentDirectory& recent : recentDirectories_) {
    if (recent.kept && recent.asked == directory) return &recent.found;
  }
  auto found = directories_.find(directory);
  if (found == directories_.end()) return nullptr;
  RecentDirectory& recent = recentDirectories_[nextRecentDirectory_];
  nextRecentDirectory_ = (nextRecentDirectory_ + 1) % recentDirectories_.size();
  recent.kept = true;
  recent.asked = found->first;
  recent.found = found->second;
  return &recent.found;
}

bool PathResolver::knownDirectory(std::string_view path, std::string& guess) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == path.size()) return false;
  const std::string_view directory = path.substr(0, slash);
  const std::string* found = foundDirectory(directory);
  if (found == nullptr || *found == directory) return false;
  joinHostPath(guess, *found, path.substr(slash + 1));
  return true;
}

bool PathResolver::knownAbsent(std::string_view path, std::string& createPath) {
  const HostPathParts parts = hostPathParts(path);
  const std::string_view name = parts.name;
  if (name.empty() || name == "." || name == ".." || path.back() == '/') return false;
  const std::string* found = foundDirectory(parts.directory);
  if (found == nullptr) return false;
  Listing* listing = listingOf(*found);
  if (listing == nullptr || mayHold(*listing, nameKey(name).hash)) return false;
  joinHostPath(createPath, *found, name);
  return true;
}

bool PathResolver::mayHold(const Listing& listing, uint64_t hash) {
  for (const FilterPart& part : listing.filter) {
    bool all = true;
    forFilterBits(part.words, hash, [&](uint64_t word, uint64_t bit) { all = all && (word & bit) != 0; });
    if (all) return true;
  }
  return false;
}

bool PathResolver::isListed(const std::string& directory) const {
  return !listings_.empty() && listings_.front().directory == directory;
}

bool PathResolver::findEntry(const std::string& directory, const std::string& name, std::string& found,
                             Spelling spelling) {
  if (name == "." || name == "..") {
    found = name;
    return true;
  }
  Listing* listing = listingOf(directory);
  if (listing == nullptr) return false;
  if (!mayHold(*listing, nameKey(name).hash)) return false;
  std::string upper = upperName(name);
  // The entries that upper-case to the name: the name itself if it is one,
  // otherwise the first of them in byte order.
  std::string first;
  bool exact = false;
  size_t matches = 0;
  auto consider = [&](const std::string& entry) {
    exact = exact || entry == name;
    ++matches;
    if (first.empty() || entry < first) first = entry;
  };
  std::string lower = lowerName(name);
  if (entryExists(directory, upper)) consider(upper);
  if (lower != upper && entryExists(directory, lower)) consider(lower);
  auto mixed = listing->mixedCaseNames.find(upper);
  if (mixed != listing->mixedCaseNames.end()) {
    for (const std::string& entry : mixed->second) consider(entry);
  }
  if (first.empty()) return false;
  if (!exact && matches > 1 && spelling == Spelling::kTyped) {
    ambiguous_ = true;
    return false;
  }
  found = exact ? name : first;
  return true;
}

void PathResolver::remember(Listing& listing, std::string_view name) {
  const NameKey key = nameKey(name);
  // A name the filter already lets through (one replaced, as a rule) takes
  // no room of its own.
  if (!mayHold(listing, key.hash)) {
    if (listing.filter.back().count >= listing.filter.back().capacity) {
      size_t names = listing.filter.back().capacity * kFilterGrowth;
      listing.filter.emplace_back();
      addFilterPart(listing.filter.back().words, listing.filter.back().capacity, names);
    }
    FilterPart& part = listing.filter.back();
    forFilterBits(part.words, key.hash, [](uint64_t& word, uint64_t bit) { word |= bit; });
    ++part.count;
  }
  if (!key.mixedCase) return;
  std::vector<std::string>& names = listing.mixedCaseNames[upperName(name)];
  auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) names.emplace(at, name);
}

bool PathResolver::resolveDirectory(const std::string& directory, std::string& resolved, Spelling spelling) {
  if (directory == "/" || directory == ".") {
    resolved = directory;
    return true;
  }
  // A typed path is looked up afresh: what was found for the same text
  // may have been found by the rule of derived names.
  if (const std::string* found = spelling == Spelling::kDerived ? foundDirectory(directory) : nullptr;
      found != nullptr) {
    resolved = *found;
    return true;
  }
  std::string current = directory[0] == '/' ? "/" : ".";
  size_t start = 0;
  while (start < directory.size()) {
    size_t end = directory.find('/', start);
    if (end == std::string::npos) end = directory.size();
    std::string component = directory.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    std::string exact = joinPath(current, component);
    if (isDirectory(exact)) {
      current = exact;
      continue;
    }
    std::string found;
    if (!findEntry(current, component, found, spelling)) return false;
    current = joinPath(current, found);
    if (!isDirectory(current)) return false;
  }
  directories_[directory] = current;
  resolved = current;
  return true;
}

bool PathResolver::resolveExisting(const std::string& path, std::string& resolved, Spelling spelling) {
  ambiguous_ = false;
  if (path.empty()) return false;
  std::string directory, name;
  splitHostPath(path, directory, name);
  if (name.empty()) {
    resolved = directory;
    return true;
  }
  bool wantsDirectory = path.back() == '/';
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool wasCached = directories_.count(directory) != 0;
    std::string resolvedDirectory, found;
    if (!resolveDirectory(directory, resolvedDirectory, spelling)) return false;
    if (!findEntry(resolvedDirectory, name, found, spelling)) {
      if (ambiguous_) return false;
      // A remembered directory that went away is looked up afresh once.
      if (wasCached && !isListed(resolvedDirectory)) {
        forgetDirectory(directory);
        continue;
      }
      return false;
    }
    resolved = joinPath(resolvedDirectory, found);
    return !wantsDirectory || isDirectory(resolved);
  }
  return false;
}

bool PathResolver::resolveForCreate(const std::string& path, std::string& resolved, Spelling spelling) {
  ambiguous_ = false;
  if (path.empty() || path.back() == '/') return false;
  std::string directory, name;
  splitHostPath(path, directory, name);
  if (name.empty() || name == "." || name == "..") return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool wasCached = directories_.count(directory) != 0;
    std::string resolvedDirectory, found;
    if (!resolveDirectory(directory, resolvedDirectory, spelling)) return false;
    if (!findEntry(resolvedDirectory, name, found, spelling)) {
      if (ambiguous_) return false;
      if (!isListed(resolvedDirectory)) {
        if (wasCached) {
          forgetDirectory(directory);
          continue;
        }
        return false;
      }
      found = name;
    }
    resolved = joinPath(resolvedDirectory, found);
    return true;
  }
  return false;
}

// ---- the run's own changes ----

void PathResolver::noteAdded(const std::string& resolvedPath) {
  const auto [directory, name] = hostPathParts(resolvedPath);
  for (Listing& listing : listings_) {
    if (listing.directory != directory) continue;
    remember(listing, name);
  }
  noteOwn(resolvedPath);
  noteChanged(directory);
}

void PathResolver::noteHidden(const std::string& resolvedPath) { noteOwn(resolvedPath); }

void PathResolver::noteTaken(const std::string& resolvedPath) {
  const auto [directory, name] = hostPathParts(resolvedPath);
  for (Listing& listing : listings_) {
    if (listing.directory == directory) remember(listing, name);
  }
}

void PathResolver::noteChanged(std::string_view directory) {
  for (Listing& listing : listings_) {
    if (listing.directory != directory || listing.watch >= 0 || listing.heldHint) continue;
    // The time of this change, so that a change by another process after
    // it still reads the directory again.
    refreshStamp(listing);
  }
}

void PathResolver::noteRemoved(const std::string& resolvedPath) {
  const auto [directory, name] = hostPathParts(resolvedPath);
  for (Listing& listing : listings_) {
    if (listing.directory != directory) continue;
    // The filter keeps the name's bits: a later search for it only tries
    // its spellings in vain.
    auto it = listing.mixedCaseNames.find(upperName(name));
    if (it != listing.mixedCaseNames.end()) {
      std::erase(it->second, name);
      if (it->second.empty()) listing.mixedCaseNames.erase(it);
    }
  }
  noteOwn(resolvedPath);
  noteChanged(directory);
  // A directory moved away takes the directories found below it along.
  forgetRecentDirectories();
  std::erase_if(directories_, [&](const auto& entry) {
    const std::string& found = entry.second;
    return found == resolvedPath || found.compare(0, resolvedPath.size() + 1, resolvedPath + "/") == 0;
  });
}

}  // namespace rollfwd
