// rollfwd on a real terminal: a tmux pane of 80 by 25, read back with
// capture-pane. The screen model must stand where the program put it, and
// keys typed in the pane must reach the key wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "testing/scripted_terminal.h"
#include "host/cp437.h"
#include "host/posix/posix_file_system.h"
#include "host/posix/posix_process.h"
#include "testing/scratch_folder.h"
#include "run/conversion_work.h"
#include "run/labels_work.h"
#include "run/run_driver.h"
#include "tests/run_support.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

// One tmux server of the test's own, with one 80 x 25 pane running a
// command that prints EXIT=<status> when rollfwd has ended.
class TmuxPane {
 public:
  explicit TmuxPane(const std::string& directory) : socket_(directory + "/.tmux") {}
  ~TmuxPane() { tmux("kill-server"); }

  // `before` is shell text run first in the pane, to leave earlier output;
  // `after` runs once EXIT= is printed.
  bool start(const std::string& directory, const std::string& arguments, const std::string& before = "",
             const std::string& after = "") {
    // A UTF-8 locale unless `before` sets another: the pane shows UTF-8.
    std::string command = "cd " + shellQuoted(directory) + " && export LC_ALL=C.UTF-8; " + before +
                          shellQuoted(buildDirectory() + "/rollfwd") +
                          " " + arguments + "; echo EXIT=$?; " + after + "sleep 120";
    return std::system(("tmux -S " + shellQuoted(socket_) + " -f /dev/null new-session -d -x 80 -y 25 " +
                        shellQuoted(command))
                           .c_str()) == 0;
  }

  // Every line the pane has held, scrolled-off ones first; or only the
  // lines it shows now.
  std::vector<std::string> lines(bool withColours = false, bool historyToo = true) {
    std::string text =
        tmux(std::string("capture-pane -p") + (historyToo ? " -S -" : "") + (withColours ? " -e" : ""));
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  void sendKeys(const std::string& keys) { tmux("send-keys -l " + shellQuoted(keys)); }
  // A key by its tmux name, such as BSpace.
  void sendKey(const std::string& name) { tmux("send-keys " + name); }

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

// A pane cell as capture-pane -e shows it: its glyph and its ANSI colour
// codes (-1 for the terminal's default).
struct PaneCell {
  std::string glyph;
  int foreground = -1;
  int background = -1;
};

// Reads lines captured with their colour codes into cells. The codes carry
// on from line to line: capture-pane writes only changes.
std::vector<std::vector<PaneCell>> paneCells(const std::vector<std::string>& lines) {
  std::vector<std::vector<PaneCell>> rows;
  int foreground = -1, background = -1;
  for (const std::string& line : lines) {
    std::vector<PaneCell> row;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        size_t end = i + 2;
        while (end < line.size() && (line[end] < 0x40 || line[end] > 0x7E)) ++end;
        if (end < line.size() && line[end] == 'm') {
          std::vector<int> codes;
          std::istringstream in(line.substr(i + 2, end - i - 2));
          for (std::string code; std::getline(in, code, ';');) codes.push_back(code.empty() ? 0 : std::stoi(code));
          if (codes.empty()) codes.push_back(0);
          for (size_t k = 0; k < codes.size(); ++k) {
            int code = codes[k];
            if (code == 0) foreground = background = -1;
            if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) foreground = code;
            if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) background = code;
            if (code == 39) foreground = -1;
            if (code == 49) background = -1;
            if (code == 38 || code == 48) k = codes.size();  // 256 and true colours: not the program's
          }
        }
        i = end + 1;
        continue;
      }
      unsigned char lead = static_cast<unsigned char>(line[i]);
      size_t length = lead < 0x80 ? 1 : (lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : 2));
      row.push_back(PaneCell{line.substr(i, length), foreground, background});
      i += length;
    }
    rows.push_back(row);
  }
  return rows;
}

// The ANSI codes of a PC attribute's colours, black and grey among them;
// a cell the program never wrote keeps the terminal's default (-1).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
int foregroundCode(const Cell& cell) {
  int colour = cell.attribute & 0x0F;
  return cell.untouched ? -1 : (colour < 8 ? 30 : 90) + kAnsiColour[colour & 7];
}
int backgroundCode(const Cell& cell) {
  int colour = (cell.attribute >> 4) & 0x07;
  return cell.untouched ? -1 : 40 + kAnsiColour[colour];
}

// Expects pane rows from `firstRow` on to show model rows 0 to lastRow cell
// for cell: every glyph and, where the pane has the cell, its background and
// (where a glyph shows) its foreground. Cells the program never wrote hold
// in the model the earlier text it was started over.
void expectPaneShowsModel(const std::vector<std::vector<PaneCell>>& pane, size_t firstRow, const Screen& model,
                          int lastRow) {
  for (int r = 0; r <= lastRow; ++r) {
    ASSERT_LT(firstRow + r, pane.size());
    const std::vector<PaneCell>& row = pane[firstRow + r];
    std::string differences;
    for (int c = 0; c < kScreenColumns; ++c) {
      const Cell& cell = model.cells[r][c];
      std::string glyph = cp437Glyph(cell.character);
      bool same = static_cast<size_t>(c) < row.size()
                      ? row[c].glyph == glyph && row[c].background == backgroundCode(cell) &&
                            (glyph == " " || row[c].foreground == foregroundCode(cell))
                      : glyph == " ";
      if (!same) differences.append(" ").append(std::to_string(c));
    }
    EXPECT_EQ(differences, "") << "columns of model row " << r << " that differ";
  }
}

// Records the screen as every key wait begins.
class RecordingTerminal : public ScriptedTerminal {
 public:
  std::vector<Screen> atWaits;
  void present(const Screen& screen) override {
    shown_ = &screen;
    ScriptedTerminal::present(screen);
  }
  int waitKey() override {
    if (shown_ != nullptr) atWaits.push_back(*shown_);
    return ScriptedTerminal::waitKey();
  }

 private:
  const Screen* shown_ = nullptr;
};

struct ModelRun {
  int status = -1;
  Screen screen;                 // at the end of the run
  std::vector<Screen> atWaits;   // as each key wait began
};

// The screen model that a run draws, run in-process on a copy of
// `directory` (taken before the pane's run changes it). It starts from a
// screen that holds `earlier` the way a terminal shows printed lines: the
// last 24 of them on its rows and the cursor on the row below.
ModelRun runInProcess(const std::string& directory, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& earlier, const std::string& keys) {
  TestDirectory copy;
  std::filesystem::copy(directory, copy.path, std::filesystem::copy_options::recursive);
  RecordingTerminal terminal;
  terminal.screen = true;
  terminal.keys = keys;
  Console console;
  console.terminal = &terminal;
  size_t first = earlier.size() > kScreenRows - 1 ? earlier.size() - (kScreenRows - 1) : 0;
  for (size_t i = first; i < earlier.size(); ++i) {
    for (size_t c = 0; c < earlier[i].size() && c < kScreenColumns; ++c) {
      console.screen.cells[i - first][c].character = static_cast<uint8_t>(earlier[i][c]);
    }
  }
  terminal.startRow = static_cast<int>(earlier.size() - first);
  WorkingDirectory here(copy.path);
  PosixFileSystem fs;
  PosixProcess process;
  ConversionWork work(fs, console);
  LabelsWork labels(fs, console);
  auto run = std::make_unique<RunState>();
  std::vector<std::string> words = {"rollfwd"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ModelRun result;
  result.status = runDriver(static_cast<int>(words.size()), argv.data(), *run, {fs, console, process, work, labels, stderr});
  result.screen = console.screen;
  result.atWaits = terminal.atWaits;
  return result;
}

std::string shellWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text.append(text.empty() ? "" : " ").append(shellQuoted(word));
  return text;
}

// Index of the first line that starts with `prefix`; lines.size() if none.
size_t lineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return i;
  }
  return lines.size();
}

// After the run the shell printed EXIT= on the row below the program's
// lowest row: the model's row 0 stands that many lines above it.
void expectEndedRunShowsModel(TmuxPane& pane, const Screen& model) {
  std::vector<std::string> lines = pane.lines();
  size_t exit = lineStarting(lines, "EXIT=");
  ASSERT_LT(exit, lines.size());
  ASSERT_GE(exit, static_cast<size_t>(model.lowestUsedRow + 1));
  expectPaneShowsModel(paneCells(pane.lines(true)), exit - (model.lowestUsedRow + 1), model, model.lowestUsedRow);
}

std::vector<std::string> numberLines(int first, int last) {
  std::vector<std::string> lines;
  for (int n = first; n <= last; ++n) lines.push_back(std::to_string(n));
  return lines;
}

std::string smithReturn() {
  std::vector<uint8_t> bytes;
  std::string error;
  buildReturnFromText(readWholeFile(sourceDirectory() + "/samples/SMITH.txt"), bytes, error);
  return std::string(bytes.begin(), bytes.end());
}

std::string returnName(int number, const char* extension) {
  char name[16];
  std::snprintf(name, sizeof name, "R%07d.%s", number, extension);
  return name;
}

const std::vector<std::string> kBanner = {
    "",
    " Vantrel(tm) Conversion Utility (1992 -> 1993)",
    " Carries 1992 return data into 1993 return files.",
    "",
    " Press any key when your 1992 data disk is ready......",
    "",
};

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

// Every test below starts the program on a pane that already holds the
// output of earlier commands, as a person's terminal does.

TEST_F(TerminalTest, MessageAfterAFullTerminalScrollsTheEarlierLinesUp) {
  dir.write("1992/.keep", "");
  dir.write("1993/.keep", "");
  std::vector<std::string> earlier = numberLines(101, 129);
  earlier.push_back(std::string(79, '0'));
  const std::vector<std::string> arguments = {"-A1992", "-C1993", "-B*.R92", "-DNEW"};
  ModelRun model = runInProcess(dir.path, arguments, earlier, "");
  EXPECT_EQ(model.status, 4);
  ASSERT_TRUE(pane.start(dir.path, shellWords(arguments), "seq 101 129; printf '%079d\\n' 0; "));
  ASSERT_TRUE(pane.waitForLine("EXIT="));
  std::vector<std::string> lines = pane.lines();
  std::vector<std::string> expected = earlier;
  expected.insert(expected.end(),
                  {" Can't use 1992 filename with a wildcard character", " in the 1992 filename.", "EXIT=4"});
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  expectEndedRunShowsModel(pane, model.screen);
}

TEST_F(TerminalTest, BannerWaitShowsTheEarlierLinesAboveIt) {
  dir.write("1992/.keep", "");
  dir.write("1993/.keep", "");
  const std::vector<std::string> arguments = {"-A1992", "-C1993", "-BNOSUCH"};
  ModelRun model = runInProcess(dir.path, arguments, numberLines(101, 130), "q");
  ASSERT_EQ(model.atWaits.size(), 1u);
  ASSERT_TRUE(pane.start(dir.path, shellWords(arguments), "seq 101 130; "));
  ASSERT_TRUE(pane.waitForLine(" Press any key"));
  std::vector<std::string> expected = numberLines(101, 130);
  expected.insert(expected.end(), kBanner.begin(), kBanner.end());
  EXPECT_EQ(pane.lines(), expected);  // nothing erased, nothing between
  expectPaneShowsModel(paneCells(pane.lines(true, false)), 0, model.atWaits[0], kScreenRows - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(pane.lines().size(), expected.size()) << "the program went on without a key";

  pane.sendKeys("q");
  ASSERT_TRUE(pane.waitForLine("EXIT="));
  std::vector<std::string> lines = pane.lines();
  expected.insert(expected.end(), {" 1992 tax return file not found.", "EXIT=6"});
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  expectEndedRunShowsModel(pane, model.screen);
}

TEST_F(TerminalTest, RunOverThirtyReturnsKeepsEveryEarlierLineInTheHistory) {
  std::string smith = smithReturn();
  for (int n = 1; n <= 30; ++n) dir.write("OLD/" + returnName(n, "R92"), smith);
  dir.write("NEW/.keep", "");
  std::vector<std::string> earlier;
  for (int n = 1; n <= 5; ++n) earlier.push_back(std::string(78, '0') + std::to_string(n));
  const std::vector<std::string> arguments = {"-AOLD", "-CNEW"};
  ModelRun model = runInProcess(dir.path, arguments, earlier, "q");
  EXPECT_EQ(model.status, 0);
  ASSERT_TRUE(pane.start(dir.path, shellWords(arguments), "for n in 1 2 3 4 5; do printf '%079d\\n' $n; done; "));
  ASSERT_TRUE(pane.waitForLine(" Press any key"));
  pane.sendKeys("q");
  ASSERT_TRUE(pane.waitForLine("EXIT="));
  std::vector<std::string> expected = earlier;
  expected.insert(expected.end(), kBanner.begin(), kBanner.end());
  for (int n = 1; n <= 30; ++n) expected.push_back(" Converting... NEW\\" + returnName(n, "R93"));
  expected.push_back("EXIT=0");
  std::vector<std::string> lines = pane.lines();
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  expectEndedRunShowsModel(pane, model.screen);
}

TEST_F(TerminalTest, KeysTypedWhileARunConvertsAreUnseenAndAnswerTheNextQuestion) {
  constexpr int kReturns = 4000;
  std::string smith = smithReturn();
  for (int n = 1; n <= kReturns; ++n) dir.write("OLD/" + returnName(n, "R92"), smith);
  dir.write("NEW/" + returnName(kReturns, "R93"), "old");  // the question comes last
  ASSERT_TRUE(pane.start(dir.path, "-AOLD -CNEW"));
  ASSERT_TRUE(pane.waitForLine(" Press any key"));
  pane.sendKeys("q");
  ASSERT_TRUE(pane.waitForLine(" Converting..."));
  // On a line-editing terminal the erase would take back the n and the Y
  // would answer; typed ahead on the PC, n is the first key.
  pane.sendKeys("n");
  pane.sendKey("BSpace");
  pane.sendKeys("Y");
  std::vector<std::string> typedAt = pane.lines();
  ASSERT_EQ(lineStarting(typedAt, "A 1993 tax return"), typedAt.size()) << "the keys came too late to be typed ahead";
  ASSERT_TRUE(pane.waitForLine("EXIT="));
  std::vector<std::string> lines = pane.lines();
  EXPECT_EQ(lines[lineStarting(lines, "EXIT=")], "EXIT=8");
  EXPECT_EQ(readWholeFile(dir / ("NEW/" + returnName(kReturns, "R93"))), "old");
  // Nothing was echoed: every line outside the box is the program's own.
  const std::string converting = " Converting... NEW\\R";
  for (const std::string& line : lines) {
    if (line.find("\u2502") != std::string::npos || line.find("\u2500") != std::string::npos) continue;
    if (line.rfind(converting, 0) == 0) {
      EXPECT_EQ(line.size(), converting.size() + 11) << line;
      continue;
    }
    if (line.empty() || line == "EXIT=8") continue;
    EXPECT_NE(std::find(kBanner.begin(), kBanner.end(), line), kBanner.end()) << line;
  }
}

TEST_F(TerminalTest, CtrlCWhileConvertingEndsTheRunWithTheTerminalAsItWas) {
  constexpr int kReturns = 4000;
  std::string smith = smithReturn();
  for (int n = 1; n <= kReturns; ++n) dir.write("OLD/" + returnName(n, "R92"), smith);
  dir.write("NEW/.keep", "");
  ASSERT_TRUE(pane.start(dir.path, "-AOLD -CNEW", "stty -g > before.stty; ", "stty -g > after.stty; echo DONE; "));
  ASSERT_TRUE(pane.waitForLine(" Press any key"));
  pane.sendKeys("q");
  ASSERT_TRUE(pane.waitForLine(" Converting..."));
  pane.sendKey("C-c");
  ASSERT_TRUE(pane.waitForLine("DONE"));
  std::vector<std::string> lines = pane.lines();
  size_t exit = lineStarting(lines, "EXIT=");
  EXPECT_EQ(lines[exit], "EXIT=130");
  EXPECT_EQ(readWholeFile(dir / "after.stty"), readWholeFile(dir / "before.stty"));
  // The shell goes on below the program's rows, none of them overwritten
  // (the last one may show less than the model did: what was not yet sent
  // is lost with the process).
  ASSERT_GT(exit, kBanner.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + kBanner.size()), kBanner);
  for (size_t i = kBanner.size(); i < exit; ++i) {
    EXPECT_TRUE(lines[i].rfind(" Converting...", 0) == 0 || (lines[i].empty() && i + 1 == exit)) << lines[i];
  }
}

TEST_F(TerminalTest, AttributeOptionColoursTheClearedScreenOfABatchRun) {
  dir.write("OLD/SMITH.R92", smithReturn());
  dir.write("NEW/.keep", "");
  dir.write("RF.CTL", "  OLD\n  NEW\n  1SMITH\n");
  const std::vector<std::string> arguments = {"-Zp", "-XRF.CTL", "-YNOPROG"};
  ModelRun model = runInProcess(dir.path, arguments, numberLines(101, 140), "");
  EXPECT_EQ(model.status, 255);  // NOPROG cannot be started
  ASSERT_TRUE(pane.start(dir.path, shellWords(arguments), "seq 101 140; "));
  ASSERT_TRUE(pane.waitForLine("EXIT="));
  // The clearing takes the 25 rows of the screen and nothing above them:
  // the 16 lines that had scrolled into the history stay.
  std::vector<std::string> lines = pane.lines();
  ASSERT_GT(lines.size(), 16u + kScreenRows);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 16), numberLines(101, 116));
  EXPECT_EQ(textAt(lines, 16, 0), "");
  // P is 0x50: black on magenta. The status box comes before any message,
  // so it and the cleared cells around it have those colours.
  EXPECT_EQ(model.screen.cells[10][0].attribute, 0x50);
  expectEndedRunShowsModel(pane, model.screen);
  EXPECT_EQ(lines[lineStarting(lines, "EXIT=")], "EXIT=255");
}

// Under a locale that is not UTF-8 the pane gets no byte of a UTF-8
// sequence: the box comes in the terminal's line-drawing set, its corners
// joining its lines, or in ASCII on a terminal that has none; the
// accented name in it comes as '?'.
TEST_F(TerminalTest, LocaleThatIsNotUtf8GetsTheBoxInTheTerminalsOwnCharacterSet) {
  struct Case {
    const char* term;
    std::string top, side;  // the box's top row and its side, as captured
  };
  const Case cases[] = {
      {"tmux-256color", "\x0el" + std::string(67, 'q') + "k", "\x0ex\x0f"},
      {"dumb", "+" + std::string(67, '-') + "+", "|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    TestDirectory folder;
    TmuxPane shown(folder.path);
    folder.write("OLD/M\x81LLER.R92", smithReturn());
    folder.write("NEW/M\x81LLER.R93", "old");
    ASSERT_TRUE(shown.start(folder.path, "-AOLD -CNEW", std::string("export LC_ALL=C TERM=") + c.term + "; "));
    ASSERT_TRUE(shown.waitForLine(" Press any key"));
    shown.sendKeys("q");
    std::vector<std::string> lines;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t question = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      lines = shown.lines(true, false);
      for (question = 0; question < lines.size() && lines[question].find("already exists") == std::string::npos;
           ++question) {
      }
      if (question < lines.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_LT(question, lines.size()) << "no question box";
    ASSERT_GE(question, 1u);
    for (const std::string& line : lines) {
      EXPECT_EQ(std::count_if(line.begin(), line.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; }),
                0)
          << line;
    }
    // The colour codes aside, as capture-pane -e writes them.
    auto withoutColours = [](std::string line) {
      for (size_t at; (at = line.find("\x1b[")) != std::string::npos;) line.erase(at, line.find('m', at) - at + 1);
      return line;
    };
    std::string top = withoutColours(lines[question - 1]);
    EXPECT_NE(top.find(c.top), std::string::npos) << top;
    std::string side = withoutColours(lines[question]);
    EXPECT_NE(side.find(c.side + " A 1993 tax return"), std::string::npos) << side;
    EXPECT_NE(side.find("named: NEW\\M?LLER.R93"), std::string::npos) << side;
    shown.sendKeys("n");
  }
}

}  // namespace
}  // namespace rollfwd
