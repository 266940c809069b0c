// The search for returns on a POSIX host: a folder's ordinary files whose
// names are DOS names matching a pattern, in the order of their upper-cased
// names, read in batches so that a folder of any size costs memory bounded
// by a share of it. SPEED: while one return is converted, the disk reads
// the next ones ahead of their turn, once files were found not to be in the
// page cache.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "host/dos_names.h"
#include "host/file_system.h"
#include "host/posix/posix_paths.h"

namespace rollfwd {

class PosixSearch {
 public:
  // The folders searched are found through `resolver`, which must outlive
  // the search.
  explicit PosixSearch(PathResolver& resolver) : resolver_(resolver) {}
  PosixSearch(const PosixSearch&) = delete;
  PosixSearch& operator=(const PosixSearch&) = delete;

  Status findFirst(const char* pattern, char (&name)[kFileNameSize]);
  Status findNext(char (&name)[kFileNameSize]);
  void namesPassedOver(std::vector<std::string>& names);

  // SPEED: whether the file about to be read asks the page cache first
  // (a read that does not wait): after a miss every file does, otherwise
  // one in a few, as the kernel declines now and then to serve a cached
  // file without waiting, which costs a second read.
  bool asksTheCache();
  // What the cache gave: a file that had to come from the disk, after a
  // few in a row, starts the read-ahead of the matches after it.
  void cacheAnswered(bool missed);

 private:
  using MatchName = std::array<char, kFileNameSize>;
  // Reads the searched directory into matches_: the first matches in order
  // after `after` (from the first when it is null), at most matchesKept_ of
  // them. kNotFound when there is none, another failure when the folder
  // cannot be read to its end.
  Status loadMatches(const MatchName* after);
  // Keeps a listed name that is no DOS name, read as `text`, if the
  // search's pattern takes its shape.
  void notePassedOver(const char* hostName, const std::string& text);
  // Asks the kernel to start reading the matches after the one just handed
  // out, so that the disk works while that one is converted.
  void readAhead();

  PathResolver& resolver_;
  std::string searchDirectory_;  // host path of the folder searched
  DosPattern searchFields_;      // the file pattern searched
  std::vector<MatchName> matches_;
  // Passed over by the search for not being DOS names: host name, as read.
  std::vector<std::pair<std::string, std::string>> passedOver_;
  size_t matchesKept_ = 0;
  size_t nextMatch_ = 0;
  bool moreMatches_ = false;      // the directory held matches past the batch
  size_t readAheadEnd_ = 0;       // matches before this one were announced
  size_t readAheadUntil_ = 0;     // matches before this one are read ahead
  int missesInARow_ = 0;          // files just opened that the cache lacked
  int filesUntilCacheAsked_ = 0;  // files read before the cache is asked again
};

}  // namespace rollfwd
