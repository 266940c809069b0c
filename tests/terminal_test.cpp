// rollfwd on a real terminal: a tmux pane of 80 by 25, read back with
// capture-pane. The screen model must stand where the program put it, and
// keys typed in the pane must reach the key wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_support.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

std::string shellOutput(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One tmux server of the test's own, with one 80 x 25 pane running a
// command that prints EXIT=<status> when rollfwd has ended.
class TmuxPane {
 public:
  explicit TmuxPane(const std::string& directory) : socket_(directory + "/.tmux") {}
  ~TmuxPane() { tmux("kill-server"); }

  bool start(const std::string& directory, const std::string& arguments) {
    std::string command = "cd " + shellQuoted(directory) + " && " + shellQuoted(buildDirectory() + "/rollfwd") + " " +
                          arguments + "; echo EXIT=$?; sleep 120";
    return std::system(("tmux -S " + shellQuoted(socket_) + " -f /dev/null new-session -d -x 80 -y 25 " +
                        shellQuoted(command))
                           .c_str()) == 0;
  }

  // Every line the pane has held, scrolled-off ones first.
  std::vector<std::string> lines(bool withColours = false) {
    std::string text = tmux(std::string("capture-pane -p -S -") + (withColours ? " -e" : ""));
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  void sendKeys(const std::string& keys) { tmux("send-keys -l " + shellQuoted(keys)); }

  // Waits up to 10 seconds until a pane line starts with `prefix`.
  bool waitForLine(const std::string& prefix) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : lines()) {
        if (line.rfind(prefix, 0) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string tmux(const std::string& arguments) {
    return shellOutput("tmux -S " + shellQuoted(socket_) + " " + arguments);
  }
  std::string socket_;
};

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (shellOutput("command -v tmux").empty()) {
      if (std::getenv("CI") != nullptr) FAIL() << "tmux is missing; scripts/test installs it";
      GTEST_SKIP() << "tmux is not installed (scripts/test installs it)";
    }
    ASSERT_FALSE(dir.path.empty());
  }

  TestDirectory dir;
  TmuxPane pane{dir.path};
};

// The text of a pane line from `column` on, trailing blanks removed.
std::string textAt(const std::vector<std::string>& lines, size_t row, size_t column) {
  if (row >= lines.size() || lines[row].size() <= column) return "";
  std::string text = lines[row].substr(column);
  return text.erase(text.find_last_not_of(' ') + 1);
}

TEST_F(TerminalTest, UsageTextStandsAtItsRowsAndColumns) {
  ASSERT_TRUE(pane.start(dir.path, "x"));
  ASSERT_TRUE(pane.waitForLine("EXIT="));
  std::vector<std::string> lines = pane.lines();
  // The pane started empty with the cursor on its top row: line r is screen
  // row r; row 24 is the last line of the usage text, so at the end the
  // cursor moved to a new line below it (one line scrolled into history).
  ASSERT_GE(lines.size(), 26u);
  struct Row {
    size_t row;
    const char* text;
  };
  const Row rows[] = {
      {1, "Syntax: ROLLFWD [-1] [-2] [-Apath92] [-Bfile92] [-Cpath93] [-Dfile93]"},
      {3, "-1 = Means to get only 1040 personal information.  Default."},
      {9, "-B = The filename of the 1992 tax return where data comes from."},
      {12, "     If not entered, *.R92 is assumed."},
      {20, "     be entered if the wildcard character (*) is entered in -A."},
      {22, "Example:  ROLLFWD  -1  -AA: -BMYTAX.R92  -CB:"},
      {24, "     and create a 1993 tax file named MYTAX.R93 on drive B:"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(lines[r.row].substr(0, 1), " ");  // column 0 stays blank
    EXPECT_EQ(textAt(lines, r.row, 1), r.text);
  }
  for (size_t empty : {0, 2, 5, 8, 13, 16, 21}) EXPECT_EQ(textAt(lines, empty, 0), "") << empty;
  EXPECT_EQ(textAt(lines, 25, 0), "EXIT=255");
}

TEST_F(TerminalTest, BannerWaitsForAKeyThatIsTypedInThePane) {
  ASSERT_TRUE(pane.start(dir.path, "-BNONE"));
  ASSERT_TRUE(pane.waitForLine(" Press any key"));
  std::vector<std::string> lines = pane.lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(textAt(lines, 1, 1), "Vantrel(tm) Conversion Utility (1992 -> 1993)");
  EXPECT_EQ(textAt(lines, 2, 1), "Carries 1992 return data into 1993 return files.");
  EXPECT_EQ(textAt(lines, 4, 1), "Press any key when your 1992 data disk is ready......");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(textAt(pane.lines(), 6, 0).empty()) << "the program went on without a key";

  pane.sendKeys("q");
  ASSERT_TRUE(pane.waitForLine("EXIT="));
  lines = pane.lines();
  EXPECT_EQ(textAt(lines, 6, 1), "1992 tax return file not found.");
  EXPECT_EQ(textAt(lines, 7, 0), "EXIT=6");  // the shell goes on below the program's last row
}

TEST_F(TerminalTest, AttributeOptionColoursTheClearedScreenOfABatchRun) {
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(buildReturnFromText(readWholeFile(sourceDirectory() + "/samples/SMITH.txt"), bytes, error)) << error;
  dir.write("OLD/SMITH.R92", std::string(bytes.begin(), bytes.end()));
  dir.write("NEW/.keep", "");
  dir.write("RF.CTL", "  OLD\n  NEW\n  1SMITH\n");
  ASSERT_TRUE(pane.start(dir.path, "-Zp -XRF.CTL -YNOPROG"));
  ASSERT_TRUE(pane.waitForLine("EXIT="));
  // P is 0x50: black on magenta. The status box comes before any message,
  // so it and the cleared cells left of it on its top row have those colours.
  std::vector<std::string> coloured = pane.lines(true);
  ASSERT_GT(coloured.size(), 10u);
  EXPECT_NE(coloured[10].find("[45m      "), std::string::npos) << coloured[10];
  EXPECT_NE(coloured[10].find("[30m\u250c"), std::string::npos) << coloured[10];
  EXPECT_TRUE(pane.waitForLine("EXIT=255"));  // NOPROG cannot be started
}

}  // namespace
}  // namespace rollfwd
