// A scratch directory for the host tests, removed with everything in it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace rollfwd {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* build = std::getenv("ROLLFWD_BUILD");
    std::string base = build ? std::string(build) + "/scratch" : "/tmp";
    std::filesystem::create_directories(base);
    std::string pattern = base + "/hostXXXXXX";
    // mkdtemp replaces the X's in the string itself, so pattern holds the real name afterwards.
    path = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    // A test may have taken away the folder's permissions, which would block the removal. The
    // error_code forms keep the destructor from throwing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }

  void makeDirectory(const std::string& name) const { std::filesystem::create_directories(*this / name); }
  void makeFile(const std::string& name, const std::string& content = "", mode_t mode = 0644) const {
    // The temporary stream is closed at the end of this statement, so the content is written
    // before chmod can make the file read-only.
    std::ofstream(*this / name, std::ios::binary) << content;
    ::chmod((*this / name).c_str(), mode);
  }
  // A file that cannot be opened reads as empty; has() tells whether it exists.
  std::string contentOf(const std::string& name) const {
    std::ifstream in(*this / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool has(const std::string& name) const { return std::filesystem::exists(*this / name); }

  std::string path;
};

// Runs in another working directory for as long as it lives.
class WorkingDirectory {
 public:
  // The old directory is saved before the change. The working directory belongs to the whole
  // process, so nested objects must end in reverse order.
  explicit WorkingDirectory(const std::string& directory) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

}  // namespace rollfwd
