#include "host/posix/posix_shared_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

#include "host/posix/posix_paths.h"

namespace rollfwd {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinksFollowed = 40;

bool ownedByUserOrFolderOwner(const struct stat& folder, const struct stat& entry) {
  return entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid;
}

// Pushes the components of `path` so that the first is taken first.
void pushComponents(std::vector<std::string>& pending, std::string_view path) {
  size_t end = path.size();
  while (end > 0) {
    size_t slash = path.rfind('/', end - 1);
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > start) pending.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

}  // namespace

bool isSharedFolder(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

bool mayFollowLinkIn(const struct stat& folder, const struct stat& link) {
  return !isSharedFolder(folder) || ownedByUserOrFolderOwner(folder, link);
}

bool mayUseFileIn(const struct stat& folder, const struct stat& file) {
  return !isSharedFolder(folder) || ownedByUserOrFolderOwner(folder, file);
}

int statFolderOf(int folder, const char* name, struct stat& st) {
  if (folder != AT_FDCWD) return ::fstat(folder, &st) == 0 ? 0 : errno;
  const std::string directory(hostPathParts(name).directory);
  return ::stat(directory.c_str(), &st) == 0 ? 0 : errno;
}

int refuseForeignFileOpen(int fd, const struct stat& st, int folder, const char* name) {
  if (st.st_uid == ::geteuid()) return 0;
  // Where the file was reached: the kernel's name of what is open, after
  // every link, and its folder.
  struct stat reachedIn;
  char reached[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(self.c_str(), reached, sizeof reached - 1);
  int error;
  if (n > 0 && reached[0] == '/') {
    const std::string directory(hostPathParts(std::string_view(reached, static_cast<size_t>(n))).directory);
    error = ::stat(directory.c_str(), &reachedIn) == 0 ? 0 : errno;
  } else {
    error = statFolderOf(folder, name, reachedIn);
  }
  if (error != 0) return error;
  return mayUseFileIn(reachedIn, st) ? 0 : EACCES;
}

int checkLinksOnPath(const std::string& path) {
  std::string reached = !path.empty() && path[0] == '/' ? "/" : ".";
  std::vector<std::string> pending;
  pushComponents(pending, path);
  int links = 0;
  std::string next;
  while (!pending.empty()) {
    std::string component = std::move(pending.back());
    pending.pop_back();
    if (component == ".") continue;
    joinHostPath(next, reached, component);
    struct stat entry;
    if (::lstat(next.c_str(), &entry) != 0) return 0;
    if (!S_ISLNK(entry.st_mode)) {
      reached.swap(next);
      continue;
    }
    struct stat folder;
    if (::stat(reached.c_str(), &folder) != 0) return errno;
    if (!mayFollowLinkIn(folder, entry)) return EACCES;
    if (++links > kMostLinksFollowed) return ELOOP;
    char target[PATH_MAX];
    ssize_t n = ::readlink(next.c_str(), target, sizeof target);
    if (n < 0) return errno;
    if (static_cast<size_t>(n) == sizeof target) return ENAMETOOLONG;
    std::string_view text(target, static_cast<size_t>(n));
    // The link's target goes on from its folder, or from the root.
    // (Assigned as a count of one character: gcc 12's Release build takes
    // the copy of a one-character literal for an overlapping one.)
    if (!text.empty() && text[0] == '/') reached.assign(1, '/');
    pushComponents(pending, text);
  }
  return 0;
}

}  // namespace rollfwd
