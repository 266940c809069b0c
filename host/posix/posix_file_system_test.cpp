#include "host/posix/posix_file_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <thread>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "testing/scratch_folder.h"
#include "tests/skip_support.h"

namespace rollfwd {
namespace {

using NewFile = std::unique_ptr<NewReturn>;
using Output = std::unique_ptr<OutputFile>;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  // The DOS-shaped path of a scratch entry, upper-cased as the command line
  // hands it over.
  std::string dos(const std::string& name) {
    std::string path = "C:" + scratch.path + "/" + name;
    for (char& c : path) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return path;
  }
  // The bytes of the file at `path` read whole, or "<failed>".
  std::string readText(const std::string& path, OpenMode mode = OpenMode::kReadReturn) {
    FileFacts facts;
    if (!fs.readFile(path.c_str(), mode, bytes, facts).ok()) return "<failed>";
    EXPECT_TRUE(facts.opened);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  static bool write(Output& file, const std::string& text) {
    return file->write(reinterpret_cast<const uint8_t*>(text.data()), text.size()).ok();
  }
  static Status commit(NewFile& file, const std::string& path, const std::string& text, bool replace) {
    return file->commit(path.c_str(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), replace);
  }
  // Makes the new return at `path` with `text` in one go.
  Status makeNewReturn(const std::string& path, const std::string& text, bool replace,
                       const FileFacts& model = FileFacts{}) {
    NewFile file;
    if (Status made = fs.createNewReturn(path.c_str(), model, file); !made.ok()) return made;
    return commit(file, path, text, replace);
  }
  // The code a read that must fail gives; kOk when it read after all. A
  // refused file was never opened.
  StatusCode refusal(const std::string& path, OpenMode mode) {
    FileFacts facts;
    Status status = fs.readFile(path.c_str(), mode, bytes, facts);
    EXPECT_EQ(facts.opened, status.ok());
    if (!status.ok()) {
      EXPECT_EQ(bytes.size(), 0u);
    }
    return status.code;
  }
  std::vector<std::string> search(const std::string& pattern) {
    std::vector<std::string> found;
    char name[kFileNameSize];
    for (bool more = fs.findFirst(pattern.c_str(), name).ok(); more; more = fs.findNext(name).ok()) found.push_back(name);
    return found;
  }

  ScratchDirectory scratch;
  PosixFileSystem fs;
  ByteBuffer bytes;
};

TEST_F(PosixFileSystemTest, ReadsReplacesAndCreatesThroughUpperCasedPaths) {
  scratch.makeDirectory("tax92");
  scratch.makeDirectory("tax93");
  scratch.makeFile("tax92/ann.r92", "header+records");

  FileFacts facts;
  ASSERT_TRUE(fs.readFile(dos("tax92/ann.r92").c_str(), OpenMode::kReadReturn, bytes, facts).ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "header+records");
  EXPECT_TRUE(facts.opened);
  EXPECT_EQ(facts.permissionBits, 0644);

  std::string created = dos("tax93") + "\\ann.R93";
  EXPECT_EQ(refusal(created, OpenMode::kReadText), StatusCode::kNotFound);
  EXPECT_TRUE(makeNewReturn(created, "new year", false).ok());
  EXPECT_EQ(scratch.contentOf("tax93/ann.R93"), "new year");

  // A new return never committed goes with its file object and leaves the
  // one standing as it was; one committed in another letter case replaces
  // the same file rather than joining it.
  {
    NewFile dropped;
    ASSERT_TRUE(fs.createNewReturn((dos("tax93") + "\\ANN.R93").c_str(), facts, dropped).ok());
  }
  EXPECT_EQ(scratch.contentOf("tax93/ann.R93"), "new year");
  EXPECT_TRUE(makeNewReturn(dos("tax93") + "\\ANN.R93", "again", true).ok());
  EXPECT_EQ(scratch.contentOf("tax93/ann.R93"), "again");
  EXPECT_FALSE(scratch.has("tax93/ANN.R93"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch / "tax93"), {}), 1);

  EXPECT_TRUE(fs.remove((dos("tax93") + "\\ANN.R93").c_str()).ok());
  EXPECT_FALSE(scratch.has("tax93/ann.R93"));
  EXPECT_EQ(fs.remove((dos("tax93") + "\\ANN.R93").c_str()).code, StatusCode::kNotFound);
  NewFile nowhere;
  EXPECT_EQ(fs.createNewReturn((dos("missing") + "\\A.R93").c_str(), facts, nowhere).code, StatusCode::kNotFound);
  EXPECT_EQ(nowhere, nullptr);
}

// Files read whole come byte for byte at every size, around the sizes the
// room read into grows through, and the room is reused: a smaller
// file read after a larger one is only itself. A new return takes its
// bytes whole at its commit.
TEST_F(PosixFileSystemTest, FilesAreReadWholeAndNewReturnsCommittedWhole) {
  scratch.makeDirectory("new");
  const size_t sizes[] = {0, 1, 5, 4095, 4096, 4097, 65535, 65536, 65537, 200000, 3 << 20};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    // Appended rather than "S" + ..., which gcc 12 takes for an overlapping copy.
    std::string name = std::string("S").append(std::to_string(size));
    scratch.makeFile(name + ".r92", content);
    EXPECT_TRUE(readText(dos(name + ".r92")) == content);

    std::string newPath = dos("new") + "\\" + name + ".R93";
    EXPECT_TRUE(makeNewReturn(newPath, content, false).ok());
    EXPECT_TRUE(scratch.contentOf("new/" + name + ".R93") == content);
  }
  // The same room, read into again by files that get smaller, then larger.
  for (auto size = std::rbegin(sizes); size != std::rend(sizes); ++size) {
    EXPECT_EQ(readText(dos(std::string("S").append(std::to_string(*size)).append(".r92"))).size(), *size);
  }
  EXPECT_EQ(readText(dos("S5.r92")), "ahovc");
  EXPECT_EQ(readText(dos("S200000.r92")).size(), 200000u);

}

// A few bytes written at an offset of a file that is otherwise a hole.
struct SparseMark {
  size_t at;
  const char* text;
};
std::vector<SparseMark> sparseMarks(size_t size) { return {{0, "head"}, {size / 2, "middle"}, {size - 4, "tail"}}; }
char patternByte(size_t i) { return static_cast<char>(i * 131 + i / 4093); }

// Makes the file at `path` of `size` bytes of patternByte(), or, when
// `sparse`, a hole but for sparseMarks(). False when it cannot be written.
bool makeLargeFile(const std::string& path, size_t size, bool sparse) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = true;
  if (sparse) {
    for (const SparseMark& mark : sparseMarks(size)) {
      const ssize_t n = static_cast<ssize_t>(std::strlen(mark.text));
      written = written && ::pwrite(fd, mark.text, n, static_cast<off_t>(mark.at)) == n;
    }
  } else {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = patternByte(i);
    written = ::pwrite(fd, content.data(), size, 0) == static_cast<ssize_t>(size);
  }
  return ::close(fd) == 0 && written;
}

// Asks the kernel to drop the file from the page cache, then to hold the
// pages given again, so that a read finds some of the file cached and the
// rest on the disk. The kernel may decline: the file then comes from the
// cache, which is read whole as well.
void leaveInCache(const std::string& path, std::initializer_list<off_t> pages) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  char page[4096];
  for (off_t at : pages) (void)!::pread(fd, page, sizeof page, at);
  ::close(fd);
}

// A file far larger than a return comes whole in its one call, whether the
// page cache holds all of it, none of it or only some of its pages: a read
// that the cache cannot serve whole goes on from where it stopped, never
// taking what came for the whole file.
TEST_F(PosixFileSystemTest, LargeFilesAreReadWholeWhateverTheCacheHolds) {
  struct Case {
    const char* name;
    size_t size;
    bool sparse;
    std::initializer_list<off_t> cached;  // pages kept in the cache, when dropped
    bool dropped;
  };
  const Case cases[] = {
      {"sparse200m", size_t{200} << 20, true, {}, false},
      {"cached8m", size_t{8} << 20, false, {}, false},
      {"cold8m", size_t{8} << 20, false, {}, true},
      {"part8m", size_t{8} << 20, false, {0, 4096, 4 << 20}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch / (std::string(c.name) + ".r92");
    ASSERT_TRUE(makeLargeFile(path, c.size, c.sparse));
    if (c.dropped) leaveInCache(path, c.cached);
    // A host of its own for each file: its first file read asks the cache.
    PosixFileSystem host;
    FileFacts facts;
    ASSERT_TRUE(host.readFile(dos(std::string(c.name) + ".r92").c_str(), OpenMode::kReadReturn, bytes, facts).ok());
    ASSERT_EQ(bytes.size(), c.size);
    const uint8_t* data = bytes.data();
    if (c.sparse) {
      // The marks, and zeros everywhere else.
      size_t marked = 0;
      for (const SparseMark& mark : sparseMarks(c.size)) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + mark.at, std::strlen(mark.text)), mark.text);
        marked += std::strlen(mark.text);
      }
      EXPECT_EQ(c.size - static_cast<size_t>(std::count(data, data + c.size, 0)), marked);
    } else {
      size_t wrong = 0;
      for (size_t i = 0; i < c.size; ++i) wrong += data[i] != static_cast<uint8_t>(patternByte(i));
      EXPECT_EQ(wrong, 0u);
    }
    std::filesystem::remove(path);
  }
}

// A file without write permission is refused as a return and as the
// labels output, even to root; as the control file it is read.
TEST_F(PosixFileSystemTest, ReadOnlyFilesAreRefusedAsReturnsAndLabelsEvenForRoot) {
  scratch.makeFile("locked.r92", "keep", 0444);
  EXPECT_EQ(refusal(dos("locked.r92"), OpenMode::kReadText), StatusCode::kOk);
  FileFacts facts;
  Status status = fs.readFile(dos("locked.r92").c_str(), OpenMode::kReadReturn, bytes, facts);
  EXPECT_EQ(status.code, StatusCode::kReadOnly);
  // The host's reason goes with it.
  EXPECT_STREQ(hostReason(status), "Permission denied");
  EXPECT_FALSE(facts.opened);
  Output labels;
  status = fs.openLabelsOutput(dos("locked.r92").c_str(), labels);
  EXPECT_EQ(status.code, StatusCode::kReadOnly);
  EXPECT_STREQ(hostReason(status), "Permission denied");
  EXPECT_EQ(labels, nullptr);
  EXPECT_EQ(scratch.contentOf("locked.r92"), "keep");
  // Any write bit makes it writable again; the owner needs no write
  // permission to read it, as it is opened for reading only.
  scratch.makeFile("shared.r92", "x", 0464);
  EXPECT_EQ(refusal(dos("shared.r92"), OpenMode::kReadReturn), StatusCode::kOk);
}

// A file past 4 GiB is no return: refused before any room is taken for it
// (a sparse file, so nothing is on disk). A return about to be replaced is
// checked as a return is, and nothing of it is read, whatever its size.
TEST_F(PosixFileSystemTest, FilesPastAReturnsSizeAreRefusedAndAReturnToReplaceIsNotRead) {
  scratch.makeFile("huge.r92", "");
  ASSERT_EQ(::truncate((scratch / "huge.r92").c_str(), (off_t{4} << 30) + 1), 0) << std::strerror(errno);
  scratch.makeFile("locked.r93", "keep", 0444);
  for (OpenMode mode : {OpenMode::kReadText, OpenMode::kReadReturn}) {
    FileFacts facts;
    Status status = fs.readFile(dos("huge.r92").c_str(), mode, bytes, facts);
    EXPECT_EQ(status.errorNumber, EFBIG);
    EXPECT_STREQ(hostReason(status), "File too large");
    EXPECT_FALSE(facts.opened);
    EXPECT_EQ(bytes.size(), 0u);
  }
  FileFacts facts;
  EXPECT_TRUE(fs.readFile(dos("huge.r92").c_str(), OpenMode::kCheckReturn, bytes, facts).ok());
  EXPECT_TRUE(facts.opened);
  EXPECT_EQ(bytes.size(), 0u);
  EXPECT_EQ(refusal(dos("locked.r93"), OpenMode::kCheckReturn), StatusCode::kReadOnly);
}

TEST_F(PosixFileSystemTest, OtherDrivesAndDirectoriesAreNoFiles) {
  scratch.makeDirectory("dir.r92");
  EXPECT_EQ(refusal(dos("dir.r92"), OpenMode::kReadText), StatusCode::kNotAFile);
  EXPECT_EQ(refusal("A:\\A.R92", OpenMode::kReadReturn), StatusCode::kNotFound);
  NewFile file;
  EXPECT_EQ(fs.createNewReturn("A:\\A.R93", FileFacts{}, file).code, StatusCode::kNotFound);
  EXPECT_EQ(fs.pathKind("C:\\"), PathKind::kOther);
  EXPECT_EQ(fs.pathKind("C:"), PathKind::kOther);
  EXPECT_EQ(fs.pathKind("A:\\"), PathKind::kAbsent);
  EXPECT_EQ(fs.pathKind(dos("DIR.R92").c_str()), PathKind::kOther);
  EXPECT_EQ(fs.pathKind(dos("nothing").c_str()), PathKind::kAbsent);
  EXPECT_EQ(fs.currentDrive(), 3);
  char path[kCurrentDirectorySize];
  fs.currentDirectory(1, path);
  EXPECT_STREQ(path, "A:\\");
}

TEST_F(PosixFileSystemTest, SearchSeesOnlyRegular83FilesInUpperCaseOrder) {
  scratch.makeDirectory("in");
  for (const char* name : {"b.r92", "A.R92", "c.R92", "Ab.r92", "longname1.r92", ".hid.r92", "x.txt", "a\\b.r92"}) {
    scratch.makeFile(std::string("in/") + name);
  }
  scratch.makeDirectory("in/sub.r92");
  ASSERT_EQ(::symlink((scratch / "in/b.r92").c_str(), (scratch / "in/link.r92").c_str()), 0);
  ASSERT_EQ(::symlink((scratch / "in/sub.r92").c_str(), (scratch / "in/dirlink.r92").c_str()), 0);

  EXPECT_EQ(search(dos("in") + "\\*.R92"), (std::vector<std::string>{"A.R92", "Ab.r92", "b.r92", "c.R92", "link.r92"}));
  EXPECT_EQ(search(dos("in") + "\\?.R92"), (std::vector<std::string>{"A.R92", "b.r92", "c.R92"}));
  EXPECT_EQ(search(dos("in") + "\\AB.R92"), (std::vector<std::string>{"Ab.r92"}));
  EXPECT_TRUE(search(dos("in") + "\\*.R93").empty());
  EXPECT_TRUE(search(dos("out") + "\\*.R92").empty());

  WorkingDirectory in(scratch / "in");
  EXPECT_EQ(search(".\\C*.*"), (std::vector<std::string>{"c.R92"}));
}

// Full-length names that differ late, or only in the case of their
// extension, are ordered by the whole name as the shorter ones are.
TEST_F(PosixFileSystemTest, SearchOrdersFullLengthNamesByTheirLastLetters) {
  scratch.makeDirectory("in");
  for (const char* name : {"longbase.R92", "LONGBASE.r92", "LONGBASE.R92", "LONGBASA.R92", "LONGBAS.R92"}) {
    scratch.makeFile(std::string("in/") + name);
  }
  EXPECT_EQ(search(dos("in") + "\\*.R92"), (std::vector<std::string>{"LONGBAS.R92", "LONGBASA.R92", "LONGBASE.R92",
                                                                      "LONGBASE.r92", "longbase.R92"}));
}

// A folder with more matches than one batch holds is read in batches: every
// match comes once, in order, also across the batch ends, and names equal
// but for case keep their byte order there too.
TEST_F(PosixFileSystemTest, SearchOverThousandsOfFilesKeepsItsOrderAcrossBatches) {
  scratch.makeDirectory("many");
  std::vector<std::string> expected;
  for (int i = 0; i < 2600; ++i) {
    // Around the batch ends, the same name in both cases: upper case first.
    bool twins = i % 1024 > 1020;
    for (const char* form : {"R%05d.R92", "r%05d.r92"}) {
      if (!twins && (form[0] == 'r') != (i % 3 == 0)) continue;
      char name[16];
      std::snprintf(name, sizeof name, form, i);
      scratch.makeFile(std::string("many/") + name);
      expected.push_back(name);
    }
    if (i % 500 == 0) scratch.makeFile("many/x" + std::to_string(i) + ".txt");
  }
  EXPECT_EQ(search(dos("many") + "\\*.R92"), expected);
}

TEST_F(PosixFileSystemTest, CurrentDirectoryThatDoesNotFitStillNamesIt) {
  std::string deep(70, 'd');
  scratch.makeDirectory(deep);
  scratch.makeFile(deep + "/a.r92", "old");
  WorkingDirectory in(scratch / deep);
  char path[kCurrentDirectorySize];
  fs.currentDirectory(fs.currentDrive(), path);
  ASSERT_STREQ(path, ".");
  // How the run builds its defaults from it: ".\" and the name.
  EXPECT_EQ(search(".\\*.R92"), std::vector<std::string>{"a.r92"});
  EXPECT_EQ(readText(".\\A.R92"), "old");
  EXPECT_TRUE(makeNewReturn(".\\A.R93", "new", false).ok());
  EXPECT_EQ(scratch.contentOf(deep + "/A.R93"), "new");
}

TEST_F(PosixFileSystemTest, LabelsToTheDiscardDeviceAndToAFile) {
  for (const char* name : {"NUL", "nul:"}) {
    Output discard;
    ASSERT_TRUE(fs.openLabelsOutput(name, discard).ok()) << name;
    EXPECT_TRUE(write(discard, "label\r\n"));
    EXPECT_TRUE(discard->close().ok());
  }
  // A file standing there in another letter case is emptied, not joined.
  scratch.makeFile("labels.txt", "old labels");
  Output file;
  ASSERT_TRUE(fs.openLabelsOutput(dos("labels.txt").c_str(), file).ok());
  EXPECT_TRUE(write(file, "ANN\r\n\f"));
  EXPECT_TRUE(file->close().ok());
  EXPECT_EQ(scratch.contentOf("labels.txt"), "ANN\r\n\f");
  EXPECT_FALSE(scratch.has("LABELS.TXT"));
}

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

// Ends the test binary (a failure) if a call that must not block does.
struct Deadline {
  explicit Deadline(unsigned seconds) { ::alarm(seconds); }
  ~Deadline() { ::alarm(0); }
};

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

// Only ordinary files are read, and reading never waits: a FIFO without a
// writer, a device or a folder is refused at once. A new return made for
// the name of a FIFO never opens it, and does not take its name unasked.
TEST_F(PosixFileSystemTest, NonFilesAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo((scratch / "fifo.r92").c_str(), 0644), 0);
  scratch.makeDirectory("dir.r93");
  scratch.makeFile("file.r92", "x");
  Deadline deadline(10);
  for (OpenMode mode : {OpenMode::kReadText, OpenMode::kReadReturn}) {
    EXPECT_EQ(refusal(dos("fifo.r92"), mode), StatusCode::kNotAFile);
  }
  NewFile file;
  ASSERT_TRUE(fs.createNewReturn(dos("fifo.r92").c_str(), FileFacts{}, file).ok());
  EXPECT_EQ(commit(file, dos("fifo.r92"), "new", false).code, StatusCode::kExists);
  file->discard();
  EXPECT_TRUE(std::filesystem::is_fifo(scratch / "fifo.r92"));
  EXPECT_EQ(refusal("C:\\DEV\\NULL", OpenMode::kReadText), StatusCode::kNotAFile);
  EXPECT_EQ(refusal("C:\\DEV\\ZERO", OpenMode::kReadReturn), StatusCode::kNotAFile);
  EXPECT_EQ(fs.pathKind(dos("fifo.r92").c_str()), PathKind::kOther);
  EXPECT_EQ(fs.pathKind(dos("dir.r93").c_str()), PathKind::kOther);
  EXPECT_EQ(fs.pathKind("C:\\DEV\\NULL"), PathKind::kOther);
  EXPECT_EQ(fs.pathKind(dos("file.r92").c_str()), PathKind::kFile);
  EXPECT_EQ(fs.pathKind(dos("none.r92").c_str()), PathKind::kAbsent);
}

// The run's report is appended to, line by line, at a host path as given;
// it is created where nothing stands, and only an ordinary file is opened,
// without waiting: a FIFO, a folder and a dangling link are refused.
TEST_F(PosixFileSystemTest, ReportIsAppendedToAndOnlyAnOrdinaryFileIsOpened) {
  scratch.makeFile("kept.txt", "earlier run\n");
  scratch.makeDirectory("folder");
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((scratch / "gone").c_str(), (scratch / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink((scratch / "kept.txt").c_str(), (scratch / "own-link").c_str()), 0);
  Deadline deadline(10);
  for (const char* name : {"kept.txt", "own-link", "Made.Txt"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<ReportFile> report;
    ASSERT_TRUE(fs.openReport((scratch / name).c_str(), report).ok());
    EXPECT_TRUE(report->append("line\n", 5).ok());
    EXPECT_TRUE(report->sync().ok());
  }
  EXPECT_EQ(scratch.contentOf("kept.txt"), "earlier run\nline\nline\n");
  EXPECT_EQ(scratch.contentOf("Made.Txt"), "line\n");

  struct Refusal {
    std::string path;
    StatusCode code;
  };
  const Refusal refusals[] = {
      {scratch / "fifo", StatusCode::kNotAFile},
      {scratch / "folder", StatusCode::kNotAFile},
      {scratch / "dangling", StatusCode::kNotFound},
      {scratch / "none/run.txt", StatusCode::kNotFound},
      {"", StatusCode::kNotFound},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.path);
    std::unique_ptr<ReportFile> report;
    EXPECT_EQ(fs.openReport(r.path.c_str(), report).code, r.code);
    EXPECT_EQ(report, nullptr);
  }
  EXPECT_FALSE(scratch.has("gone"));
}

// A link that another user planted at the report's path leads nowhere, as
// one at a return's does, even for root.
TEST_F(PosixFileSystemTest, ReportIsNeverOpenedThroughALinkPlantedByAnotherUser) {
  if (::geteuid() != 0) ROLLFWD_SKIP_UNLESS_CI("only root may give a link to another user");
  scratch.makeFile("passwd", "secret\n");
  ASSERT_EQ(::symlink((scratch / "passwd").c_str(), (scratch / "run.txt").c_str()), 0);
  ASSERT_EQ(::lchown((scratch / "run.txt").c_str(), 12345, 12345), 0);
  std::unique_ptr<ReportFile> report;
  Status opened = fs.openReport((scratch / "run.txt").c_str(), report);
  EXPECT_EQ(opened.code, StatusCode::kReadOnly);
  EXPECT_EQ(opened.errorNumber, EACCES);
  EXPECT_EQ(scratch.contentOf("passwd"), "secret\n");
}

// A labels output that is a FIFO is written like a pipe: every byte reaches
// the reader, and a reader that has gone makes the writing fail.
TEST_F(PosixFileSystemTest, LabelsIntoAFifoReachTheReaderOrFail) {
  std::string fifo = scratch / "labels.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  Deadline deadline(20);
  std::string labels(300000, 'L'), received;
  std::thread reader([&] { received = scratch.contentOf("labels.fifo"); });
  Output out;
  ASSERT_TRUE(fs.openLabelsOutput(dos("labels.fifo").c_str(), out).ok());
  EXPECT_TRUE(write(out, labels));
  EXPECT_TRUE(out->close().ok());
  reader.join();
  EXPECT_EQ(received, labels);

  std::thread quitter([&] { ::close(::open(fifo.c_str(), O_RDONLY)); });
  ASSERT_TRUE(fs.openLabelsOutput(dos("labels.fifo").c_str(), out).ok());
  quitter.join();
  // The write, or the close that sends what is still buffered, fails.
  bool written = write(out, labels);
  EXPECT_FALSE(out->close().ok() && written);
}

// Runs the printer output with a stand-in `lp` first on the search path.
class SpoolerTest : public PosixFileSystemTest {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
    scratch.makeDirectory("bin");
    ::setenv("PATH", (scratch.path + "/bin:" + savedPath).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", savedPath.c_str(), 1); }
  void fakeSpooler(const std::string& script) { scratch.makeFile("bin/lp", "#!/bin/sh\n" + script, 0755); }
  std::string savedPath;
};

TEST_F(SpoolerTest, PrinterNamesFeedTheSpooler) {
  fakeSpooler("cat > '" + (scratch / "printed") + "'; echo \"$#\" > '" + (scratch / "arguments") + "'\n");
  for (const char* name : {"LPT1", "prn:"}) {
    Output printer;
    ASSERT_TRUE(fs.openLabelsOutput(name, printer).ok()) << name;
    std::string labels(100000, 'x');
    EXPECT_TRUE(write(printer, labels));
    EXPECT_TRUE(printer->close().ok());
    EXPECT_EQ(scratch.contentOf("printed"), labels);
    EXPECT_EQ(scratch.contentOf("arguments"), "0\n");
  }
}

// Only the printer's own names reach the spooler: a name that merely
// starts with one is a file in the working folder.
TEST_F(SpoolerTest, NamesThatOnlyStartWithAPrinterNameAreFiles) {
  fakeSpooler("cat > '" + (scratch / "printed") + "'\n");
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(scratch.path.c_str()), 0);
  for (const char* name : {"LPT1:X", "LPT12", "PRN:A"}) {
    SCOPED_TRACE(name);
    Output out;
    ASSERT_TRUE(fs.openLabelsOutput(name, out).ok());
    EXPECT_TRUE(write(out, "LABELS"));
    EXPECT_TRUE(out->close().ok());
    EXPECT_EQ(scratch.contentOf(name), "LABELS");
  }
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_FALSE(scratch.has("printed")) << "a file's labels went to the spooler";
}

TEST_F(SpoolerTest, FailingSpoolerIsReportedInItsOwnWords) {
  fakeSpooler("echo '  lp: Error - No default destination.  ' >&2; echo second line >&2; exit 1\n");
  Output printer;
  ASSERT_TRUE(fs.openLabelsOutput("LPT1", printer).ok());
  // Whether the spooler is gone before the write or not, close reports it.
  std::string labels(200000, 'x');
  write(printer, labels);
  Status closed = printer->close();
  EXPECT_FALSE(closed.ok());
  EXPECT_STREQ(hostReason(closed), "lp: Error - No default destination.");
}

// A spooler that fails without a word, or ends well without taking the
// labels (it closed its input first), is a failure with the run's own words.
TEST_F(SpoolerTest, SpoolerThatFailsSilentlyOrTakesNothingIsAFailure) {
  struct Case {
    const char* what;
    std::string script;
    const char* reason;
  } cases[] = {
      {"fails silently", "cat > /dev/null; exit 1\n", "lp failed"},
      {"takes nothing", "exec 0<&-; touch '" + (scratch / "closed") + "'; sleep 0.1; exit 0\n",
       "lp did not take all of the labels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakeSpooler(c.script);
    Output printer;
    ASSERT_TRUE(fs.openLabelsOutput("LPT1", printer).ok());
    if (c.script.find("closed") != std::string::npos) {
      for (int i = 0; i < 2000 && !scratch.has("closed"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(scratch.has("closed")) << "the spooler never closed its input";
    }
    // Buffered, and sent at the close.
    write(printer, "LABELS");
    Status closed = printer->close();
    EXPECT_FALSE(closed.ok());
    EXPECT_STREQ(hostReason(closed), c.reason);
  }
}

TEST_F(SpoolerTest, MissingSpoolerCannotBeOpened) {
  ::setenv("PATH", (scratch / "bin").c_str(), 1);
  Output printer;
  Status opened = fs.openLabelsOutput("LPT1", printer);
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(printer, nullptr);
  EXPECT_STREQ(hostReason(opened), "lp: No such file or directory");
}

}  // namespace
}  // namespace rollfwd
