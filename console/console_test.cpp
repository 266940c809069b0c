#include "console/console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/scripted_terminal.h"

namespace rollfwd {
namespace {

struct ConsoleTest : ::testing::Test {
  ScriptedTerminal terminal;
  Console console;

  void start(int cursorRow) {
    terminal.startRow = cursorRow;
    console.terminal = &terminal;
    initMessageLine(console);
  }
  // The characters of a row from `column`, trailing blanks removed.
  std::string rowText(int row, int column = 0) const {
    std::string text;
    for (int c = column; c < kScreenColumns; ++c) text += static_cast<char>(console.screen.cells[row][c].character);
    return text.erase(text.find_last_not_of(' ') + 1);
  }
};

TEST_F(ConsoleTest, MessagesGoDownFromTheCursorRowAndScrollAtTheBottom) {
  struct Case {
    int startRow;
    int messages;
    int expectedLastRow;    // row of the last message
    int expectedScrolls;    // lines the screen moved up
    int16_t expectedNextRow;
  };
  const Case cases[] = {
      {5, 2, 6, 0, 7},
      {24, 1, 24, 0, 25},
      {24, 2, 24, 1, 25},
      {30, 1, 24, 1, 25},  // cursor below the model: rows past 24 never used
      {0, 27, 24, 2, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startRow);
    console = Console{};
    terminal.lines.clear();
    start(c.startRow);
    putText(console, 24, 40, "MARK");  // tracks scrolling
    for (int i = 0; i < c.messages; ++i) showMessage(console, std::string("M").append(std::to_string(i)).c_str());
    flushMessageLog(console);
    std::string last = rowText(c.expectedLastRow, 1);
    EXPECT_EQ(last.substr(0, last.find(' ')), std::string("M").append(std::to_string(c.messages - 1)));
    EXPECT_EQ(rowText(24 - c.expectedScrolls, 40).substr(0, 4), "MARK");
    EXPECT_EQ(console.messageRow, c.expectedNextRow);
    EXPECT_EQ(console.screen.cells[c.expectedLastRow][0].character, ' ');  // column 0 never written
    EXPECT_EQ(terminal.lines.size(), static_cast<size_t>(c.messages));
  }
}

TEST_F(ConsoleTest, EmptyMessageTakesARowAndShorterTextLeavesTheOldTail) {
  start(3);
  putText(console, 4, 1, "A LONGER OLDER TEXT");
  showMessage(console, "");
  showMessage(console, "NEW");
  flushMessageLog(console);
  EXPECT_EQ(rowText(3), "");
  EXPECT_EQ(rowText(4, 1), "NEWONGER OLDER TEXT");
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"", "NEW"}));
}

TEST_F(ConsoleTest, TextBesideAMessageJoinsItsPlainLine) {
  start(3);
  showMessage(console, "Converting...");
  putText(console, 3, 15, "C:\\NEW\\A.R93");
  putText(console, 7, 1, "ELSEWHERE");  // another row: not part of the line
  showMessage(console, "Next");
  flushMessageLog(console);
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"Converting... C:\\NEW\\A.R93", "Next"}));
}

TEST_F(ConsoleTest, MessagesAndScrollsSetTheirAttribute) {
  start(24);
  console.attribute = 0x1E;
  putText(console, 0, 0, "Z");
  EXPECT_EQ(console.screen.cells[0][0].attribute, 0x1E);
  showMessage(console, "first");   // row 24, attribute back to 7
  EXPECT_EQ(console.attribute, kDefaultAttribute);
  console.attribute = 0x4F;
  showMessage(console, "second");  // scrolls: the new blank row comes in with 7
  EXPECT_EQ(console.screen.cells[24][60].attribute, kDefaultAttribute);
  EXPECT_EQ(rowText(23, 1), "first");
  console.attribute = 0x2A;
  clearScreen(console);
  EXPECT_EQ(rowText(23), "");
  EXPECT_EQ(console.screen.cells[23][5].attribute, 0x2A);
}

TEST_F(ConsoleTest, TextPastColumn79WrapsAndPastRow24IsDropped) {
  start(0);
  putText(console, 3, 78, "ABCD");
  EXPECT_EQ(rowText(3, 78), "AB");
  EXPECT_EQ(rowText(4), "CD");
  putText(console, 24, 78, "XYZ");
  EXPECT_EQ(rowText(24, 78), "XY");
  EXPECT_EQ(rowText(0), "");  // nothing wraps round to the top
  EXPECT_EQ(console.screen.cursorRow, 24);
  EXPECT_EQ(console.screen.cursorColumn, 79);
  putText(console, 200, 0, "gone");
  EXPECT_EQ(console.screen.cursorRow, 24);
}

// A write leaves the cursor on its last cell and gives every cell it wrote
// the current attribute, whether the text ends inside its row, on the last
// column or wraps onto the next row.
TEST_F(ConsoleTest, CursorStandsOnTheLastCellWritten) {
  struct Case {
    uint8_t row, column;
    const char* text;
    int lastRow, lastColumn;
  };
  const Case cases[] = {
      {2, 0, "abc", 2, 2},
      {2, 76, "abcd", 2, 79},
      {2, 77, "abcd", 3, 0},
      {0, 160, "x", 2, 0},  // a column past 79 lands on a later row
  };
  start(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + std::to_string(c.column));
    console.screen = Screen{};
    console.attribute = 0x1E;
    putText(console, c.row, c.column, c.text);
    EXPECT_EQ(console.screen.cursorRow, c.lastRow);
    EXPECT_EQ(console.screen.cursorColumn, c.lastColumn);
    EXPECT_EQ(console.screen.lowestUsedRow, c.lastRow);
    const Cell& last = console.screen.cells[c.lastRow][c.lastColumn];
    EXPECT_EQ(last.character, static_cast<uint8_t>(c.text[std::strlen(c.text) - 1]));
    EXPECT_EQ(last.attribute, 0x1E);
    EXPECT_FALSE(last.untouched);
    const int offset = c.lastRow * kScreenColumns + c.lastColumn;
    EXPECT_TRUE(console.screen.cells[(offset + 1) / kScreenColumns][(offset + 1) % kScreenColumns].untouched);
  }
}

// The plain lines are cut as the screen's rows cannot be: a message at the
// length of two rows, a box's title row at four.
TEST_F(ConsoleTest, LongTextIsCutInThePlainLines) {
  start(0);
  const std::string longText(400, 'm');
  showMessage(console, longText.c_str());
  drawStatusBox(console, longText.c_str(), "N", "", "", "");
  drawStatusBox(console, "T", longText.c_str(), "", "", "");
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{std::string(2 * kScreenColumns, 'm'),
                                                      std::string(4 * kScreenColumns - 1, 'm'),
                                                      "T " + std::string(4 * kScreenColumns - 3, 'm')}));
}

TEST_F(ConsoleTest, ControlBytesAreGlyphsNotActions) {
  start(0);
  putText(console, 2, 0, "a\r\n\x07z");
  EXPECT_EQ(console.screen.cells[2][1].character, '\r');
  EXPECT_EQ(console.screen.cells[2][2].character, '\n');
  EXPECT_EQ(console.screen.cells[2][4].character, 'z');
  EXPECT_EQ(terminal.beeps, 0);
}

TEST_F(ConsoleTest, LowestUsedRowFollowsWritesAndScrolls) {
  start(0);
  EXPECT_EQ(console.screen.lowestUsedRow, -1);
  showMessage(console, "");
  EXPECT_EQ(console.screen.lowestUsedRow, -1);
  showMessage(console, "x");
  EXPECT_EQ(console.screen.lowestUsedRow, 1);
  putText(console, 9, 79, "ab");  // wraps onto row 10
  EXPECT_EQ(console.screen.lowestUsedRow, 10);
  scrollWindow(console, 1, 2, 0, 17, 79);
  EXPECT_EQ(console.screen.lowestUsedRow, 17);
  putText(console, 3, 0, "y");
  EXPECT_EQ(console.screen.lowestUsedRow, 17);
}

TEST_F(ConsoleTest, ScrollWindowMovesOnlyItsRectangle) {
  start(0);
  for (int r = 0; r < 6; ++r) putText(console, r, 0, ("row" + std::to_string(r)).c_str());
  scrollWindow(console, 2, 1, 0, 4, 2);  // columns 0-2 of rows 1-4 up by two
  EXPECT_EQ(rowText(0), "row0");
  EXPECT_EQ(rowText(1), "row1");  // "row" came from row 3, the digit stayed
  EXPECT_EQ(rowText(3), "   3");
  EXPECT_EQ(rowText(5), "row5");
  scrollWindow(console, 9, 0, 0, 5, 79);  // more lines than the window: blanks it
  EXPECT_EQ(rowText(0), "");
  EXPECT_EQ(rowText(5), "");
}

// The terminal hears of every scroll, with the window clipped to the
// screen, while the model still shows what is about to move.
TEST_F(ConsoleTest, ScrollsAreAnnouncedToTheTerminalBeforeTheModelMoves) {
  start(24);
  putText(console, 0, 0, "A");
  putText(console, 21, 0, "B");  // row 20 once the screen has moved
  showMessage(console, "first");
  showMessage(console, "second");                 // the screen moves up one line
  scrollWindow(console, 9, 20, 0, 30, 90);        // more lines than the clipped window
  scrollWindow(console, 2, 3, 5, 10, 60);         // a narrower window
  console.attribute = 0x1E;
  clearScreen(console);
  EXPECT_EQ(terminal.scrolls, (std::vector<std::string>{"1 0 0 24 79 7 A", "5 20 0 24 79 7 B", "2 3 5 10 60 7  ",
                                                        "25 0 0 24 79 30  "}));
}

TEST_F(ConsoleTest, StatusBoxFrameAndNameColumn) {
  start(0);
  struct Case {
    const char* title;
    int nameColumn;
  };
  for (const Case& c : {Case{"Converting.", 20}, Case{"A title of exactly thirty-nine letters.", 48}}) {
    SCOPED_TRACE(c.title);
    drawStatusBox(console, c.title, "NAME", "body one", "", "body three");
    EXPECT_EQ(rowText(11, c.nameColumn), "NAME" + std::string(74 - c.nameColumn - 4, ' ') + "\xB3");
    EXPECT_EQ(rowText(11, 6).substr(0, 2 + std::string(c.title).size()), "\xB3 " + std::string(c.title));
  }
  EXPECT_EQ(rowText(10), std::string(6, ' ') + "\xDA" + std::string(67, '\xC4') + "\xBF");
  EXPECT_EQ(rowText(12), std::string(6, ' ') + "\xB3 body one" + std::string(58, ' ') + "\xB3");
  EXPECT_EQ(rowText(13), std::string(6, ' ') + "\xB3" + std::string(67, ' ') + "\xB3");
  EXPECT_EQ(rowText(15), std::string(6, ' ') + "\xC0" + std::string(67, '\xC4') + "\xD9");
  EXPECT_EQ(console.messageRow, 0);
  // The log: each box's title row and its body rows that are not empty.
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"Converting. NAME", "body one", "body three",
                                                      "A title of exactly thirty-nine letters. NAME", "body one",
                                                      "body three"}));
}

TEST_F(ConsoleTest, StatusBoxKeepsItsFrameForLongTextButNotForALongName) {
  start(0);
  std::string longText(80, 'x');
  drawStatusBox(console, "T", std::string(75, 'N').c_str(), longText.c_str(), "", "");
  EXPECT_EQ(console.screen.cells[12][74].character, 0xB3);
  EXPECT_EQ(console.screen.cells[12][73].character, 'x');
  EXPECT_EQ(console.screen.cells[11][74].character, 'N');  // the name runs over the border
  EXPECT_EQ(console.screen.cells[12][0].character, 'N');   // and wraps onto row 12 before the box is drawn
}

TEST_F(ConsoleTest, WaitKeyShowsTheScreenFirstAndBeepGoesToTheTerminal) {
  start(0);
  terminal.keys = std::string("\0H", 2) + "y";
  int presents = terminal.presents;
  EXPECT_EQ(waitKey(console), 0);
  EXPECT_GT(terminal.presents, presents);
  EXPECT_EQ(terminal.flushes, 1);
  EXPECT_EQ(waitKey(console), 'y');
  EXPECT_EQ(waitKey(console), 0x1A);
  beep(console);
  EXPECT_EQ(terminal.beeps, 1);
}

}  // namespace
}  // namespace rollfwd
