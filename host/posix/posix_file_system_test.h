// What the tests of the POSIX host's files share: a scratch folder, the
// file system over it, and the helpers its tests read and write with.
#pragma once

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

// Ends the test binary (a failure) if a call that must not block does.
struct Deadline {
  explicit Deadline(unsigned seconds) { ::alarm(seconds); }
  ~Deadline() { ::alarm(0); }
};

}  // namespace rollfwd
