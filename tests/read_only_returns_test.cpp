// Old returns that cannot be written to: on a read-only mount they convert
// as from a writable folder, and one marked read-only is refused; `retfile
// check` and `retfile carry --summary` open each return as rollfwd does and
// give the verdict and status that rollfwd gives for it.
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_support.h"
#include "tests/skip_support.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

// A small tmpfs on a folder of the test's, made read-only once filled, and
// unmounted when the test ends, however it ends (lazily, so that nothing
// still open there keeps it).
class ScratchMount {
 public:
  ScratchMount(const TestDirectory& dir, const std::string& name) : where_(dir / name) {
    if (dir.path.empty()) return;
    std::filesystem::create_directories(where_);
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
  }
  ~ScratchMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool mounted() const { return mounted_; }
  bool makeReadOnly() {
    return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string where_;
  bool mounted_ = false;
};

std::string builtReturn(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(buildReturnFromText(text, bytes, error)) << error;
  return std::string(bytes.begin(), bytes.end());
}

std::string sampleReturn(const std::string& name) {
  std::string text = readWholeFile(sourceDirectory() + "/samples/" + name + ".txt");
  EXPECT_FALSE(text.empty()) << name << " not found";
  return builtReturn(text);
}

// The reason a run shows for a failure: the line after the path that
// follows `message`, or "".
std::string reasonAfter(const std::string& shown, const std::string& message) {
  size_t at = shown.find(message + "\n");
  if (at == std::string::npos) return "";
  at = shown.find('\n', at + message.size() + 1);
  if (at == std::string::npos) return "";
  return shown.substr(at + 1, shown.find('\n', at + 1) - at - 1);
}

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ReadOnlyReturnsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    if (!mount.mounted()) ROLLFWD_SKIP_UNLESS_CI("cannot mount a small file system here (needs root and mount rights)");
  }
  ProgramRun rollfwd(const std::vector<std::string>& args) {
    return runProgram(build + "/rollfwd", args, dir.path, "x");  // the key answers the banner
  }
  ProgramRun retfile(const std::vector<std::string>& args) { return runProgram(build + "/retfile", args, dir.path); }

  TestDirectory dir;
  // Declared after the folder it lies in, so that it is unmounted first.
  ScratchMount mount{dir, "ro"};
  const std::string build = buildDirectory();
};

// Each return alone in its folder, so that the summary's status is that
// return's, as rollfwd's status is for a run that converts it alone.
TEST_F(ReadOnlyReturnsTest, ToolsGiveRollfwdsVerdictAndStatusForEachReturn) {
  struct Case {
    const char* folder;  // under the test's folder; "ro/..." lies on the read-only mount
    mode_t mode;
    bool damaged;
    int status;           // rollfwd's for the return
    const char* message;  // what rollfwd shows for a refusal
  };
  const Case cases[] = {
      {"rw/plain", 0644, false, 0, ""},
      {"rw/locked", 0444, false, 7, "Cannot open 1992 tax return:"},
      {"rw/cut", 0644, true, 7, "Cannot convert damaged 1992 tax return:"},
      {"ro/plain", 0644, false, 0, ""},
      {"ro/locked", 0444, false, 7, "Cannot open 1992 tax return:"},
  };
  const std::string smith = sampleReturn("SMITH");
  for (const Case& c : cases) {
    dir.write(std::string(c.folder) + "/SMITH.R92", c.damaged ? smith.substr(0, 300) : smith);
    ASSERT_EQ(::chmod((dir / c.folder + "/SMITH.R92").c_str(), c.mode), 0);
  }
  if (!mount.makeReadOnly()) ROLLFWD_SKIP_UNLESS_CI("cannot make the mount read-only here");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string folder = c.folder;
    std::string newFolder = "new-" + folder;
    std::replace(newFolder.begin(), newFolder.end(), '/', '-');
    std::filesystem::create_directories(dir / newFolder);
    ProgramRun run = rollfwd({"-2", "-A" + folder, "-BSMITH", "-C" + newFolder});
    ASSERT_EQ(run.status, c.status) << run.errors;
    EXPECT_EQ(dir.has(newFolder + "/SMITH.R93"), c.status == 0);

    ProgramRun checked = retfile({"check", folder + "/SMITH.R92"});
    ProgramRun summary = retfile({"carry", "--summary", folder});
    int toolStatus = c.status == 0 ? 0 : 1;
    EXPECT_EQ(checked.status, toolStatus) << checked.output;
    EXPECT_EQ(summary.status, toolStatus) << summary.output;
    std::string checkLine = folder + "/SMITH.R92: ";
    std::string summaryLine = "SMITH.R92: ";
    if (c.status == 0) {
      EXPECT_EQ(checked.output, checkLine + "converts\n");
      EXPECT_EQ(summary.output.rfind(summaryLine + "converted; ", 0), 0u) << summary.output;
      EXPECT_NE(summary.output.find("total: 1 return, 1 would convert, 0 refused"), std::string::npos);
      continue;
    }
    EXPECT_NE(run.errors.find(std::string(c.message) + "\n"), std::string::npos) << run.errors;
    EXPECT_NE(summary.output.find("total: 1 return, 0 would convert, 1 refused"), std::string::npos);
    if (c.damaged) {
      EXPECT_EQ(checked.output.rfind(checkLine + "damaged: record ", 0), 0u) << checked.output;
      EXPECT_EQ(summary.output.rfind(summaryLine + "damaged; ", 0), 0u) << summary.output;
      continue;
    }
    // The reason the run shows under the path, in the tools' lines too.
    std::string reason = reasonAfter(run.errors, c.message);
    EXPECT_EQ(reason, "Permission denied") << run.errors;
    EXPECT_EQ(checked.output, checkLine + "cannot be opened: " + reason + "\n");
    EXPECT_EQ(summary.output.rfind(summaryLine + "cannot be opened; forms 0 kept, 0 removed; lines 0 carried, "
                                                 "0 summed, 0 zeroed, 0 dropped, 0 moved; " +
                                       reason + "\n",
                                   0),
              0u)
        << summary.output;
  }
}

// Nothing is written where the old returns lie, so a folder on a read-only
// medium converts exactly as a writable copy of it does.
TEST_F(ReadOnlyReturnsTest, RollfwdConvertsEveryReturnOfAReadOnlyFolder) {
  for (const char* name : {"BROWN", "DAVIS", "JONES", "SMITH"}) {
    std::string bytes = sampleReturn(name);
    dir.write(std::string("rw/") + name + ".R92", bytes);
    dir.write(std::string("ro/") + name + ".R92", bytes);
  }
  if (!mount.makeReadOnly()) ROLLFWD_SKIP_UNLESS_CI("cannot make the mount read-only here");
  std::filesystem::create_directories(dir / "new-rw");
  std::filesystem::create_directories(dir / "new-ro");

  ProgramRun writable = rollfwd({"-2", "-Arw", "-Cnew-rw"});
  ASSERT_EQ(writable.status, 0) << writable.errors;
  ProgramRun readOnly = rollfwd({"-2", "-Aro", "-Cnew-ro"});
  EXPECT_EQ(readOnly.status, 0) << readOnly.errors;
  EXPECT_EQ(readOnly.errors.find("Cannot"), std::string::npos) << readOnly.errors;

  const std::vector<std::string> expected = {"BROWN.R93", "DAVIS.R93", "JONES.R93", "SMITH.R93"};
  ASSERT_EQ(filesIn(dir / "new-rw"), expected);
  EXPECT_EQ(filesIn(dir / "new-ro"), expected);
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readWholeFile(dir / ("new-ro/" + name)), readWholeFile(dir / ("new-rw/" + name)));
  }
}

// A FIFO is no return: the check says so at once, as the run refuses it at
// once, and never waits for a writer.
TEST(OldReturnOpenTest, CheckRefusesAFifoWithoutWaiting) {
  TestDirectory dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(::mkfifo((dir / "FIFO.R92").c_str(), 0644), 0);
  ProgramRun checked = runProgram(buildDirectory() + "/retfile", {"check", "FIFO.R92"}, dir.path);
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.output, "FIFO.R92: cannot be opened: not an ordinary file\n");
}

}  // namespace
}  // namespace rollfwd
