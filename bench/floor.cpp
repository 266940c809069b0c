// The floor of a conversion run: the system work that converting a folder
// of returns cannot do without, and nothing else.
//
//   bench_floor [-u] [-S] [-R] OLD_FOLDER NEW_FOLDER
//
// Lists OLD_FOLDER once; reads each ordinary file whose name does not begin
// with a period whole; writes the same bytes to a hidden temporary file in
// NEW_FOLDER, created exclusively, and renames it to the file's name with
// the extension .R93; syncs NEW_FOLDER once at the end. Eight system calls
// a file: open, read, the read that finds the end, close, open, write,
// close, rename. With -u, each file is written unnamed in NEW_FOLDER
// (O_TMPFILE) and linked in at its name instead, as rollfwd writes a fresh
// return where the host allows it: open, read, the read that finds the end,
// close, open, write, link, close. With -S, one syncfs() of NEW_FOLDER's
// file system before the folder's sync: the least that makes every file's
// data last, the wait that rollfwd's group commit spends. With -R, every
// hidden file is written first, then one syncfs(), then each is renamed to
// its name: the floor of replacing a folder of existing files durably. The
// exit status is 1 when anything failed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kBufferSize = 64 * 1024;

bool readWhole(const std::string& path, std::vector<char>& bytes, size_t& length) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  length = 0;
  for (;;) {
    if (length == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    length += static_cast<size_t>(n);
  }
}

bool writeRenamed(const std::string& temporary, const std::string& target, const char* bytes, size_t length,
                  bool renameNow = true) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = ::write(fd, bytes, length) == static_cast<ssize_t>(length);
  if (::close(fd) != 0) written = false;
  if (written && !renameNow) return true;
  if (written && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

bool writeLinked(const std::string& folder, const std::string& target, const char* bytes, size_t length) {
#ifdef O_TMPFILE
  int fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  bool written = ::write(fd, bytes, length) == static_cast<ssize_t>(length) &&
                 ::linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
  if (::close(fd) != 0) written = false;
  return written;
#else
  (void)folder, (void)target, (void)bytes, (void)length;
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  bool unnamed = false, syncAll = false, renameLast = false;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "-u") == 0) {
      unnamed = true;
    } else if (std::strcmp(argv[first], "-S") == 0) {
      syncAll = true;
    } else if (std::strcmp(argv[first], "-R") == 0) {
      renameLast = syncAll = true;
    } else {
      break;
    }
  }
  if (argc != first + 2) {
    std::fprintf(stderr, "usage: %s [-u] [-S] [-R] OLD_FOLDER NEW_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string oldFolder = argv[first], newFolder = argv[first + 1];
  DIR* dir = ::opendir(oldFolder.c_str());
  if (dir == nullptr) {
    std::perror(oldFolder.c_str());
    return 1;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.' && entry->d_type == DT_REG) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);

  std::vector<char> bytes(kBufferSize);
  const std::string prefix = newFolder + "/.";
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%ld.TMP", static_cast<long>(::getpid()));
  int failed = 0;
  std::vector<std::pair<std::string, std::string>> renames;  // -R: temporary, target
  for (const std::string& name : names) {
    size_t length = 0;
    std::string stem = name.substr(0, name.rfind('.'));
    const std::string target = newFolder + "/" + stem + ".R93";
    if (!readWhole(oldFolder + "/" + name, bytes, length) ||
        !(unnamed ? writeLinked(newFolder, target, bytes.data(), length)
                  : writeRenamed(prefix + stem + suffix, target, bytes.data(), length, !renameLast))) {
      ++failed;
    } else if (renameLast) {
      renames.emplace_back(prefix + stem + suffix, target);
    }
  }
  int folder = ::open(newFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (syncAll && (folder < 0 || ::syncfs(folder) != 0)) ++failed;
  for (const auto& [temporary, target] : renames) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) ++failed;
  }
  if (folder < 0 || ::fsync(folder) != 0) ++failed;
  if (folder >= 0) ::close(folder);
  if (failed != 0) std::fprintf(stderr, "%s: %d of %zu files failed\n", argv[0], failed, names.size());
  return failed == 0 ? 0 : 1;
}
