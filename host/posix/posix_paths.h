// How the program's DOS-shaped paths land on the host: the one drive C is the
// host root, backslashes are separators, and every component is found
// without regard to ASCII letter case, as DOS finds it.
#pragma once

#include <dirent.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/file_system.h"

namespace rollfwd {

// The only drive of this host: C, whose root is the host root.
constexpr int kHostDrive = 3;

// Maps a DOS-shaped path onto a host path: backslashes become '/', and a
// leading "C:" (either case) becomes the root, so C:\TAX is /TAX and C: or
// C:\ is /. A path without a drive is a host path, absolute or relative to
// the working directory. False for any other drive letter: it names nothing.
bool mapDosPath(const char* dosPath, std::string& hostPath);

// The working directory as the current directory of drive C: "C:\" and the
// host path without its leading '/', slashes turned into backslashes. When
// that text does not fit, or would not map back onto the working directory,
// the result is "." so that paths built on it still name the working
// directory.
void dosCurrentDirectory(char (&path)[kCurrentDirectorySize]);

// An entry of a folder as the host's *at calls take it: a folder's handle
// (or AT_FDCWD) and a name within it (or a whole path).
struct EntryAt {
  int folder;
  const char* name;
};

// How a path handed to the resolver came to be spelled.
enum class Spelling {
  // Built by the program (a new return named after an old one): where no
  // entry is spelled exactly so, the first in byte order of those equal to
  // it but for letter case.
  kDerived,
  // Spelled by the user (a folder, the control file, the return program,
  // the labels output): only an entry spelled exactly so, or the only one
  // equal to it but for letter case. Two or more such entries and none
  // exact are an ambiguity (PathResolver::ambiguous), never a guess.
  kTyped,
};

// Why a typed path names nothing: more than one entry matches one of its
// names in another letter case, and none matches exactly.
constexpr char kCaseTwinsReason[] = "more than one name matches in another letter case";

// Finds the host entries that mapped paths name, trying each component's
// exact spelling first and otherwise the entry whose name equals it but for
// ASCII letter case (by the path's Spelling). Symbolic links are followed.
// Resolved directories and a few directory listings are
// kept, so that a run over thousands of files stays linear; a listing is
// read again when its directory changed behind our back.
class PathResolver {
 public:
  // `watchFolders` false keeps every listing true by the directory's time
  // alone, as on a folder that the kernel cannot report changes of.
  explicit PathResolver(bool watchFolders = true) : watchFolders_(watchFolders) {}
  ~PathResolver();
  PathResolver(const PathResolver&) = delete;
  PathResolver& operator=(const PathResolver&) = delete;

  // The existing entry the path names; false when a component matches nothing.
  bool resolveExisting(const std::string& path, std::string& resolved, Spelling spelling = Spelling::kDerived);
  // For a file about to be created: the directory part must exist (found as
  // above); the last component is the existing entry it matches, or else
  // stays as spelled, inside the directory found.
  bool resolveForCreate(const std::string& path, std::string& resolved, Spelling spelling = Spelling::kDerived);
  // True when the last resolveExisting, resolveForCreate or holdDirectory of
  // a typed path failed on an ambiguity (kCaseTwinsReason).
  bool ambiguous() const { return ambiguous_; }

  // True when the path's directory was found before and its listing, still
  // true, holds no entry matching the name in any letter case; `createPath`
  // is then where such a file is created. It takes one look at the
  // directory's time and none at the file.
  bool knownAbsent(std::string_view path, std::string& createPath);

  // The path with its directory part as found for an earlier path, when the
  // directory was found in another spelling: a first guess that spares a
  // failing try of the exact spelling. False when there is no such guess.
  bool knownDirectory(std::string_view path, std::string& guess);

  // True when the listing of `directory` is kept true by the kernel's
  // reports rather than by the directory's time.
  bool watches(const std::string& directory) const;

  // Finds the directory `path` names and keeps it open for the rest of the
  // run; its listing is read, and its entries looked at, through that
  // handle from then on. 0, or the host's reason: ENOENT or ENOTDIR when
  // no such directory stands there. `alias`, when given, is another
  // spelling of the same path (the program's upper-cased text of what the
  // user typed): paths built on it reach the directory found.
  int holdDirectory(const std::string& path, Spelling spelling = Spelling::kDerived, std::string_view alias = {});
  // The handle of a held directory, by its path as found or as asked
  // before; -1 when it is not held.
  int heldDirectory(std::string_view directory);
  // Where the entry at a host path is reached: through the handle of its
  // folder when the folder is held, by the whole path otherwise. The
  // entry's name points into `path`, which must outlive it.
  EntryAt entryAt(const std::string& path);
  // Opens the directory for reading its listing: through its held handle
  // when there is one (null and errno set when it cannot).
  DIR* openListing(const std::string& directory);
  // The host's reason why the last reading of the directory's listing
  // failed part-way or at once, or 0: names it did not show may stand there.
  int listingError(std::string_view directory);

  // Keep the listings true after this program's own changes, made just
  // before the call.
  void noteAdded(const std::string& resolvedPath);
  void noteRemoved(const std::string& resolvedPath);
  // A change in `directory` that no listing needs to hold (a hidden
  // temporary file made or removed): the listing stays valid.
  void noteChanged(std::string_view directory);
  // A hidden entry at `resolvedPath` just made, renamed or removed: a
  // watched listing takes what the kernel reports of it as the program's
  // own change. The directory's time is taken at the next note above.
  void noteHidden(const std::string& resolvedPath);
  // An entry at `resolvedPath` that another process made, which the
  // listing did not show: the listing holds it from now on.
  void noteTaken(const std::string& resolvedPath);

 private:
  // One part of a listing's filter: 32 bits for each of `capacity` names.
  struct FilterPart {
    std::vector<uint64_t> words;
    size_t capacity = 0;
    size_t count = 0;
  };
  struct Listing {
    std::string directory;  // resolved host path of the directory
    uint64_t device = 0, inode = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    int64_t sizeBytes = 0;
    // On a local file system the kernel reports every change to the
    // directory (`watch`, -1 when it does not): the listing is then kept
    // true without looking at the directory's time, and a change that is
    // not the program's own (`changedBehind`) has it read again.
    int watch = -1;
    bool changedBehind = false;
    // The listing of a held folder, kept by the program's own changes alone.
    bool heldHint = false;
    // The upper-cased names of all entries, as a filter that tells for sure
    // when no entry matches a name. An entry spelled in one letter case, as
    // most are, is then found by trying that spelling, so only the names
    // mixing both cases are kept: a folder of thousands of returns takes
    // 4 bytes a name. The filter is sized to the folder when it is read;
    // once its names fill it, a part twice the size takes the next ones, so
    // a folder the program fills stays as well filtered without being read
    // again.
    std::vector<FilterPart> filter;
    // Upper-cased name -> the host names mixing upper and lower case letters
    // that upper-case to it, sorted.
    std::unordered_map<std::string, std::vector<std::string>> mixedCaseNames;
  };

  // Found directories by their path as asked, looked up by any text.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using DirectoryMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

  bool resolveDirectory(const std::string& directory, std::string& resolved, Spelling spelling);
  // What `directory` was found to be, or null. The last two asked about are
  // compared before the map is: a run asks about the files of its two
  // folders in turn.
  const std::string* foundDirectory(std::string_view directory);
  // Before an entry leaves directories_: the recent ones may be it.
  void forgetRecentDirectories() {
    for (RecentDirectory& recent : recentDirectories_) recent.kept = false;
  }
  // A directory found before that is looked up afresh from now on; never
  // a held one, which another spelling of its path may not name.
  void forgetDirectory(const std::string& directory) {
    auto found = directories_.find(directory);
    if (found == directories_.end()) return;
    for (const HeldDirectory& held : held_) {
      if (held.directory == found->second) return;
    }
    forgetRecentDirectories();
    directories_.erase(found);
  }
  // The entry of `directory` named `name` (exactly, or else by case, as
  // `spelling` has it; an ambiguity sets ambiguous_).
  bool findEntry(const std::string& directory, const std::string& name, std::string& found, Spelling spelling);
  Listing* listingOf(const std::string& directory);
  // Takes an entry into the filter and, mixing both cases, the kept names.
  static void remember(Listing& listing, std::string_view name);
  // `hash` is the filter's hash of the upper-cased name.
  static bool mayHold(const Listing& listing, uint64_t hash);
  // True when the last listing taken was of `directory`.
  bool isListed(const std::string& directory) const;
  bool refreshStamp(Listing& listing);
  // Starts the kernel's reports on the listed directory, open as
  // `directoryFd`, when its file system reports every change.
  void startWatch(Listing& listing, int directoryFd);
  void stopWatch(Listing& listing);
  // Reads the kernel's reports so far and marks every watched listing
  // that changed other than by the program's own notes.
  void takeReports();
  void noteOwn(const std::string& resolvedPath);
  bool isOwn(std::string_view directory, const char* name) const;

  bool entryExists(const std::string& directory, const std::string& name);

  struct HeldDirectory {
    std::string directory;  // as found
    int fd = -1;
  };
  std::vector<HeldDirectory> held_;
  bool ambiguous_ = false;
  std::string unlistedDirectory_;  // the directory whose listing failed last
  int listingError_ = 0;
  DirectoryMap directories_;
  struct RecentDirectory {
    bool kept = false;
    std::string asked, found;
  };
  std::array<RecentDirectory, 2> recentDirectories_;
  size_t nextRecentDirectory_ = 0;
  std::vector<Listing> listings_;  // most recently used first
  bool watchFolders_;
  int reports_ = -1;  // the kernel's reports on the watched directories
  bool reportsFailed_ = false;
  // The entries the program itself changed last, whose reports are its own.
  std::array<std::string, 16> ownChanges_;
  size_t nextOwnChange_ = 0;
};

// The next entry of an open listing; null at its end, or when reading it
// failed, with the host's reason in `error` (0 at the end): a listing cut
// short must not pass for a whole one.
struct dirent* nextEntry(DIR* listing, int& error);

// A host path's directory and last component, as views into the path (the
// directory "." or "/" aside); see splitHostPath.
struct HostPathParts {
  std::string_view directory;
  std::string_view name;
};
HostPathParts hostPathParts(std::string_view path);

// Splits a host path at its last '/': the directory ("." when there is none,
// "/" for the root) and the last component.
void splitHostPath(const std::string& path, std::string& directory, std::string& name);

// `directory` + '/' + `name`, without a second slash after the root; the
// parts must not be views into `path`.
void joinHostPath(std::string& path, std::string_view directory, std::string_view name);

}  // namespace rollfwd
