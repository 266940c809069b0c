// Running the built programs as a user would, for the end-to-end tests: in a
// new session without a controlling terminal, in a working directory of the
// test's, with standard input from a string, and the exit status, standard
// output and standard error captured.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rollfwd {

inline std::string buildDirectory() {
  const char* build = std::getenv("ROLLFWD_BUILD");
  return build != nullptr && build[0] != '\0' ? build : std::filesystem::absolute("build").string();
}

// ROLLFWD_SOURCE when set, otherwise the tree this file was compiled from.
inline std::string sourceDirectory() {
  const char* source = std::getenv("ROLLFWD_SOURCE");
  if (source != nullptr && source[0] != '\0') return source;
  std::string here = __FILE__;
  size_t cut = here.rfind("/tests/");
  return cut == std::string::npos ? "." : here.substr(0, cut);
}

// A fresh directory under /tmp (short paths fit the program's 40-byte
// fields), removed with everything in it.
class TestDirectory {
 public:
  TestDirectory() {
    char pattern[] = "/tmp/rfe2eXXXXXX";
    path = ::mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~TestDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  bool has(const std::string& name) const { return std::filesystem::exists(*this / name); }
  void write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(*this / name).parent_path());
    std::ofstream(*this / name, std::ios::binary) << bytes;
  }
  std::string path;
};

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `text` as one word for the shell, whatever it holds.
// Who owns an entry (a link itself, not what it leads to), its group and
// its bits; none (-1) where nothing stands.
struct Ownership {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  mode_t mode = 0;
  bool operator==(const Ownership&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Ownership& o) {
  return out << o.uid << ":" << o.gid << " " << std::oct << o.mode << std::dec;
}

inline Ownership ownershipOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What a shell command writes on its standard output (its errors dropped).
inline std::string shellOutput(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program `name` as the shell would find it on PATH, or "" when it is
// not installed.
inline std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The start of the hidden names the program gives files it writes before
// they take their names: ".NAME.", the host's name up to its first
// character that is not a letter, digit or '-' (16 at the most, "host" when
// none is left), then "-PID-"; a count of the run's hidden names and ".TMP"
// follow.
inline std::string hiddenNameStart(const std::string& name, const std::string& pid) {
  char host[64] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string stamp;
  for (const char* c = host; *c != '\0' && stamp.size() < 16; ++c) {
    bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-';
    if (!plain) break;
    stamp += *c;
  }
  return "." + name + "." + (stamp.empty() ? std::string("host") : stamp) + "-" + pid + "-";
}

struct ProgramRun {
  int status = -1;  // exit status; 128 + signal when killed
  std::string output;
  std::string errors;
};

// Runs `program` with `args` in `directory`; `input` is its whole standard
// input. `environment` entries are added to the test's environment. A
// program that has not ended after 20 seconds is killed.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& directory, const std::string& input = "",
                             const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  ProgramRun result;
  std::string outPath = directory + "/.stdout", errPath = directory + "/.stderr", inPath = directory + "/.stdin";
  std::ofstream(inPath, std::ios::binary) << input;
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();  // no controlling terminal: the program runs in line mode
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    int in = ::open(inPath.c_str(), O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int wstatus = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(child, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.output = readWholeFile(outPath);
  result.errors = readWholeFile(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  ::unlink(inPath.c_str());
  return result;
}

}  // namespace rollfwd
