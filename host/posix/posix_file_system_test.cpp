#include "host/posix/posix_file_system.h"

#include "host/posix/posix_file_system_test.h"

namespace rollfwd {
namespace {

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

// Only ordinary files are read, and reading never waits: a FIFO without a
// writer, a device or a folder is refused at once. A new return made for
// the name of a FIFO never opens it, and does not take its name unasked.
TEST_F(PosixFileSystemTest, NonFilesAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo((scratch / "fifo.r92").c_str(), 0644), 0);
  scratch.makeDirectory("dir.r93");
  scratch.makeFile("file.r92", "x");
  ASSERT_EQ(::symlink((scratch / "gone").c_str(), (scratch / "dangling.r93").c_str()), 0);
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
  // A link to nothing holds its name: there is no file there to replace.
  EXPECT_EQ(fs.pathKind(dos("dangling.r93").c_str()), PathKind::kOther);
  EXPECT_EQ(fs.pathKind(dos("DANGLING.R93").c_str()), PathKind::kOther);
}

}  // namespace
}  // namespace rollfwd
