#include "host/posix/posix_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/cp437.h"
#include "host/posix/posix_encoding.h"
#include "host/posix/posix_error.h"
#include "host/posix/posix_file_system.h"

namespace rollfwd {
namespace {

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

}  // namespace

Status PosixSearch::findFirst(const char* pattern, char (&name)[kFileNameSize]) {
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
      return posixError(error);
    } else {
      errno = ENOENT;
    }
  }
  if (dir == nullptr) return missingEntry(errno) ? failure(StatusCode::kNotFound) : lastPosixError();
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

Status PosixSearch::loadMatches(const MatchName* after) {
  matches_.clear();
  nextMatch_ = 0;
  moreMatches_ = false;
  readAheadEnd_ = 0;
  DIR* dir = resolver_.openListing(searchDirectory_);
  if (dir == nullptr) return lastPosixError();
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
    return dosNameLess(a.data() + same, b.data() + same);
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
    if (after != nullptr && !dosNameLess(after->data(), entryName)) continue;
    if (matches_.size() == matchesKept_ && !dosNameLess(entryName, matches_.front().data())) {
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
    return posixError(error);
  }
  std::sort_heap(matches_.begin(), matches_.end(), heapOrder);
  return matches_.empty() ? failure(StatusCode::kNotFound) : okStatus();
}

void PosixSearch::notePassedOver(const char* hostName, const std::string& text) {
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

void PosixSearch::namesPassedOver(std::vector<std::string>& names) {
  names.clear();
  for (const auto& [host, read] : passedOver_) names.push_back(read);
}

Status PosixSearch::findNext(char (&name)[kFileNameSize]) {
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

void PosixSearch::readAhead() {
  size_t end = std::min(nextMatch_ + kFilesReadAhead, matches_.size());
  for (readAheadEnd_ = std::max(readAheadEnd_, nextMatch_); readAheadEnd_ < end; ++readAheadEnd_) {
    std::string path;
    const char* match = matches_[readAheadEnd_].data();
    if (isAsciiText(match)) {
      joinHostPath(path, searchDirectory_, match);
    } else {
      std::string host;
      writeHostText(match, host);
      joinHostPath(path, searchDirectory_, host);
    }
    const EntryAt at = resolver_.entryAt(path);
    int fd = ::openat(at.folder, at.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    ::close(fd);
  }
}

bool PosixSearch::asksTheCache() {
  if (missesInARow_ == 0 && filesUntilCacheAsked_-- != 0) return false;
  filesUntilCacheAsked_ = kFilesPerCacheQuestion - 1;
  return true;
}

void PosixSearch::cacheAnswered(bool missed) {
  missesInARow_ = missed ? missesInARow_ + 1 : 0;
  if (missesInARow_ >= kMissesBeforeReadAhead) readAheadUntil_ = nextMatch_ + kReadAheadStretch;
}

}  // namespace rollfwd
