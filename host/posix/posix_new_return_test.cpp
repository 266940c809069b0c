#include "host/posix/posix_new_return.h"

#include "host/posix/posix_file_system_test.h"

namespace rollfwd {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The hidden files of a directory, as named on disk.
// The hidden name this process takes for its `count`th temporary file of
// the return named `stem` (its host's name, its number, the count).
std::string hiddenName(const std::string& stem, int count) {
  char host[64] = {};
  ::gethostname(host, sizeof host - 1);
  std::string stamp;
  for (const char* c = host; *c != '\0' && stamp.size() < 16 && (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-'); ++c) {
    stamp += *c;
  }
  if (stamp.empty()) stamp = "host";
  return "." + stem + "." + stamp + "-" + std::to_string(::getpid()) + "-" + std::to_string(count) + ".TMP";
}

std::vector<std::string> hiddenIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename();
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

// Whether files without a name can be made in `directory` and linked in.
bool hostMakesUnnamedFiles(const std::string& directory) {
#ifdef O_TMPFILE
  int fd = ::open(directory.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return ::access("/proc/self/fd", X_OK) == 0;
#else
  (void)directory;
  return false;
#endif
}

// A new return that replaces one is made where it cannot be seen, or under
// a hidden name in the new folder that is this process's own: a link or a
// file planted at that name is passed over, never followed or emptied, and
// nothing is left once it is committed or discarded.
TEST_F(PosixFileSystemTest, NewReturnsNeverOpenWhatAlreadyStands) {
  scratch.makeDirectory("new");
  scratch.makeFile("new/SMITH.R93", "the return replaced");
  scratch.makeDirectory("elsewhere");
  scratch.makeFile("elsewhere/victim.txt", "victim", 0644);
  ASSERT_EQ(::symlink((scratch / "elsewhere/victim.txt").c_str(), (scratch / ("new/" + hiddenName("SMITH", 0))).c_str()), 0);
  const std::string planted = "new/" + hiddenName("SMITH", 1);
  scratch.makeFile(planted, "planted");
  scratch.makeFile("new/.SMITH.TMP", "old fixed name");

  std::string newPath = dos("new") + "\\SMITH.R93";
  NewFile first, second;
  ASSERT_TRUE(fs.createNewReturn(newPath.c_str(), FileFacts{}, first).ok());
  ASSERT_TRUE(fs.createNewReturn(newPath.c_str(), FileFacts{}, second).ok());
  {
    // One that is never committed goes with its file object.
    NewFile dropped;
    ASSERT_TRUE(fs.createNewReturn(newPath.c_str(), FileFacts{}, dropped).ok());
    // Returns being made have no name yet where the host allows it.
    EXPECT_EQ(hiddenIn(scratch / "new").size(), hostMakesUnnamedFiles(scratch / "new") ? 3u : 6u);
  }
  EXPECT_EQ(hiddenIn(scratch / "new").size(), hostMakesUnnamedFiles(scratch / "new") ? 3u : 5u);
  EXPECT_TRUE(second->discard().ok());
  EXPECT_TRUE(commit(first, newPath, "complete return", true).ok());

  EXPECT_EQ(scratch.contentOf("new/SMITH.R93"), "complete return");
  EXPECT_EQ(scratch.contentOf("elsewhere/victim.txt"), "victim");
  EXPECT_EQ(scratch.contentOf(planted), "planted");
  EXPECT_EQ(scratch.contentOf("new/.SMITH.TMP"), "old fixed name");
  EXPECT_EQ(hiddenIn(scratch / "new").size(), 3u);
  EXPECT_TRUE(search(dos("new") + "\\*.*") == std::vector<std::string>{"SMITH.R93"});
  EXPECT_TRUE(fs.syncFolders().ok());
}


// A fresh return stands nowhere in the folder, under no name at all, until
// it is committed whole; one never committed leaves nothing. A file that
// another run puts at its name meanwhile is replaced only when the commit
// is told to, as a rename replaces it, through a hidden name that passes
// over what is planted there.
TEST_F(PosixFileSystemTest, FreshReturnsAppearOnlyWhenCommitted) {
  scratch.makeDirectory("new");
  scratch.makeDirectory("elsewhere");
  scratch.makeFile("elsewhere/victim.txt", "victim", 0644);
  if (!hostMakesUnnamedFiles(scratch / "new")) ROLLFWD_SKIP_UNLESS_CI("this host makes no unnamed files");
  const std::string newPath = dos("new") + "\\SMITH.R93";
  {
    NewFile dropped;
    ASSERT_TRUE(fs.createNewReturn(newPath.c_str(), FileFacts{}, dropped).ok());
  }
  NewFile file;
  ASSERT_TRUE(fs.createNewReturn(newPath.c_str(), FileFacts{}, file).ok());
  EXPECT_TRUE(std::filesystem::is_empty(scratch / "new"));

  scratch.makeFile("new/SMITH.R93", "another run's return");
  // The hidden names this process would take next, as links and as files.
  for (int count = 0; count < 4; ++count) {
    const std::string planted = "new/" + hiddenName("SMITH", count);
    if (count % 2 == 0) {
      ASSERT_EQ(::symlink((scratch / "elsewhere/victim.txt").c_str(), (scratch / planted).c_str()), 0);
    } else {
      scratch.makeFile(planted, "planted");
    }
  }
  // The name taken meanwhile is never replaced unasked: the file stays
  // open, to replace it only when told to.
  EXPECT_EQ(commit(file, newPath, "complete return", false).code, StatusCode::kExists);
  EXPECT_EQ(scratch.contentOf("new/SMITH.R93"), "another run's return");
  EXPECT_TRUE(commit(file, newPath, "complete return", true).ok());

  EXPECT_EQ(scratch.contentOf("new/SMITH.R93"), "complete return");
  EXPECT_EQ(scratch.contentOf("elsewhere/victim.txt"), "victim");
  for (const std::string& name : hiddenIn(scratch / "new")) {
    EXPECT_TRUE(std::filesystem::is_symlink(scratch / ("new/" + name)) || scratch.contentOf("new/" + name) == "planted")
        << name;
  }
  EXPECT_EQ(hiddenIn(scratch / "new").size(), 4u);

  EXPECT_TRUE(makeNewReturn(dos("new") + "\\JONES.R93", "second return", true).ok());
  EXPECT_EQ(scratch.contentOf("new/JONES.R93"), "second return");
  EXPECT_EQ(hiddenIn(scratch / "new").size(), 4u);
  EXPECT_TRUE(fs.syncFolders().ok());
}

// A replaced return keeps the bits (and, where the process may set them,
// the owner) of the file it replaces; a fresh one takes the old return's
// bits less the umask. A link at the new name is replaced, not followed.
TEST_F(PosixFileSystemTest, NewReturnsKeepThePermissionsTheyReplace) {
  scratch.makeDirectory("old");
  scratch.makeDirectory("new");
  scratch.makeFile("old/private.r92", "old", 0600);
  scratch.makeFile("old/open.r92", "old", 0666);
  mode_t umask = ::umask(022);
  struct Case {
    const char* existing;  // the new file's name, or nullptr for a fresh return
    mode_t bits;
    const char* old;
    mode_t expected;
  };
  const Case cases[] = {
      {"a.r93", 0600, "open.r92", 0600},
      {"b.r93", 0640, "open.r92", 0640},
      {"c.r93", 0644, "private.r92", 0600},  // never wider than the old return
      {"d.r93", 0666, "private.r92", 0600},
      {"e.r93", 0664, "open.r92", 0664},  // not narrowed by the umask
      {nullptr, 0, "private.r92", 0600},
      {nullptr, 0, "open.r92", 0644},
  };
  int fresh = 0;
  for (const Case& c : cases) {
    std::string name = c.existing != nullptr ? c.existing : "F" + std::to_string(fresh++) + ".R93";
    SCOPED_TRACE(name);
    if (c.existing != nullptr) scratch.makeFile("new/" + name, "previous", c.bits);
    FileFacts old;
    ASSERT_TRUE(fs.readFile(dos("old/" + std::string(c.old)).c_str(), OpenMode::kReadReturn, bytes, old).ok());
    std::string newPath = dos("new/" + name);
    NewFile file;
    ASSERT_TRUE(fs.createNewReturn(newPath.c_str(), old, file).ok());
    for (const std::string& hidden : hiddenIn(scratch / "new")) {
      EXPECT_EQ(modeOf(scratch / ("new/" + hidden)) & ~c.expected, 0u) << "the new return is wider while it is made";
    }
    EXPECT_TRUE(commit(file, newPath, "new", c.existing != nullptr).ok());
    EXPECT_EQ(modeOf(scratch / ("new/" + name)), c.expected);
  }
  ::umask(umask);

  scratch.makeFile("outside.txt", "outside", 0644);
  ASSERT_EQ(::symlink((scratch / "outside.txt").c_str(), (scratch / "new/link.r93").c_str()), 0);
  EXPECT_TRUE(makeNewReturn(dos("new/link.r93"), "new", true).ok());
  EXPECT_EQ(scratch.contentOf("outside.txt"), "outside");
  EXPECT_EQ(scratch.contentOf("new/link.r93"), "new");
  EXPECT_FALSE(std::filesystem::is_symlink(scratch / "new/link.r93"));
}

// Run as root, a replaced return keeps the owner and group of the file it
// replaces, another user's among them.
// Root gives a replacement the owner and group of the file it replaces
// where they are the old return's; another owner or group does not get it.
TEST_F(PosixFileSystemTest, ReplacedReturnKeepsItsOwnerForRootWhereTheOldReturnHasIt) {
  if (::geteuid() != 0) ROLLFWD_SKIP_UNLESS_CI("only root may give a file to another user");
  scratch.makeDirectory("new");
  struct Case {
    const char* name;
    uid_t oldUid;
    gid_t oldGid;
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };
  const Case cases[] = {
      {"theirs", 12345, 23456, 12345, 23456, 0640},
      {"group", 0, 23456, 0, 23456, 0640},  // root's, in their group
      {"planted", 0, 0, 0, 0, 0640},         // another's: root's
      {"elsewhere", 0, 777, 0, 0, 0600},     // a group the old return does not have: no bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("new/") + c.name + ".r93";
    scratch.makeFile(name, "theirs", 0640);
    ASSERT_EQ(::chown((scratch / name).c_str(), 12345, 23456), 0);
    FileFacts old;
    old.permissionBits = 0640;
    old.owner = c.oldUid;
    old.group = c.oldGid;
    EXPECT_TRUE(makeNewReturn(dos(name), "ours", true, old).ok());
    struct stat st;
    ASSERT_EQ(::stat((scratch / name).c_str(), &st), 0);
    EXPECT_EQ(scratch.contentOf(name), "ours");
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

}  // namespace
}  // namespace rollfwd
