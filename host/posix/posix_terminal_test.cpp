#include "host/posix/posix_terminal.h"

// Divisions, in order:
//   line mode      no controlling terminal: the log on standard error
//   the screen     a pseudo-terminal showing the model, scrolling
//   keys           keys from the terminal, Ctrl-C, the keyboard given back

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "host/posix/posix_encoding.h"
#include "host/posix/posix_interruption.h"

namespace rollfwd {
namespace {

// ---- line mode ----

// Feeds `bytes` to the child's standard input and collects one byte per key
// it reports, in a session without a controlling terminal.
TEST(PosixTerminal, WithoutTerminalLinesGoToStandardErrorAndKeysComeFromInput) {
  int input[2], errors[2], results[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(errors), 0);
  ASSERT_EQ(::pipe(results), 0);
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();
    ::dup2(input[0], 0);
    ::dup2(errors[1], 2);
    ::close(input[1]);
    PosixTerminal terminal;
    unsigned char report[8] = {static_cast<unsigned char>(terminal.hasScreen())};
    terminal.logLine("1992 tax return file not found.");
    terminal.beep();
    for (int i = 1; i <= 5; ++i) report[i] = static_cast<unsigned char>(terminal.waitKey());
    ssize_t ignored = ::write(results[1], report, 6);
    (void)ignored;
    ::_exit(0);
  }
  ::close(input[0]);
  ::close(errors[1]);
  ::close(results[1]);
  const char keys[] = {'y', 0, 'H', 'z'};
  ASSERT_EQ(::write(input[1], keys, sizeof keys), 4);
  ::close(input[1]);
  unsigned char report[6] = {};
  ASSERT_EQ(::read(results[0], report, 6), 6);
  char text[256] = {};
  ssize_t n = ::read(errors[0], text, sizeof text - 1);
  int status;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(report[0], 0);  // no screen
  EXPECT_EQ(report[1], 'y');
  EXPECT_EQ(report[2], 0);  // an extended key, its second byte consumed
  EXPECT_EQ(report[3], 'z');
  EXPECT_EQ(report[4], 0x1A);  // the end of input, again and again
  EXPECT_EQ(report[5], 0x1A);
  EXPECT_EQ(std::string(text, n > 0 ? n : 0), "1992 tax return file not found.\n");
}

// Runs `body` in a child without a controlling terminal, its standard error
// the write end of a pipe (set up by `prepare`, given both ends), and
// returns all the child wrote there once it has ended; the test starts
// reading after `readAfter`.
template <typename Prepare, typename Body>
std::string logOfChild(Prepare prepare, Body body, std::chrono::milliseconds readAfter = {}) {
  int errors[2];
  if (::pipe(errors) != 0) return "<no pipe>";
  prepare(errors);
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    ::close(errors[0]);
    ::dup2(errors[1], 2);
    ::close(errors[1]);
    body();
    ::_exit(0);
  }
  ::close(errors[1]);
  std::this_thread::sleep_for(readAfter);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(errors[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

// Control characters in a line (a file's name, an argument) are shown as
// the screen shows them, so that the terminal reading the log obeys none;
// every other byte goes as it came.
TEST(PosixTerminal, LogLinesShowControlCharactersAsTheirGlyphs) {
  std::string longLine(600, 'x');
  longLine[300] = '\x1b';
  std::string log = logOfChild([](int*) {}, [&] {
    PosixTerminal terminal;
    terminal.logLine("NEW\\A\x1b[31mB.R93");
    terminal.logLine("\x01\x07\x08\t\n\x0b\x0c\r\x1b\x1f\x7f");
    terminal.logLine(" ~\x80\xb3\xff plain");
    terminal.logLine(longLine.c_str());
    terminal.logLine("");
  });
  std::string shownLong = longLine.substr(0, 300) + "\u2190" + longLine.substr(301);
  // Bytes beyond ASCII in the locale's encoding: glyphs in UTF-8, bytes as
  // they are otherwise.
  const char* upperHalf = hostEncoding() == HostEncoding::kUtf8 ? " ~\u00C7\u2502\u00A0 plain\n" : " ~\x80\xb3\xff plain\n";
  EXPECT_EQ(log, "NEW\\A\u2190[31mB.R93\n"
                 "\u263A\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u2190\u25BC\u2302\n" +
                     std::string(upperHalf) + shownLong + "\n\n");
}

// The first write to the log that fails ends the log: no later line is
// written, even where one could be.
TEST(PosixTerminal, LogEndsAtItsFirstFailedWrite) {
  std::string log = logOfChild([](int*) {}, [] {
    PosixTerminal terminal;
    terminal.logLine("first");
    int log = ::dup(2);
    int readOnly = ::open("/dev/null", O_RDONLY);
    ::dup2(readOnly, 2);  // writes fail: EBADF
    terminal.logLine("lost");
    ::dup2(log, 2);
    terminal.logLine("after the failure");
    terminal.logLine("and later");
  });
  EXPECT_EQ(log, "first\n");
}

// A log that is only full for now (a non-blocking pipe its reader is slow
// to empty) has not failed: every line reaches it, whole.
TEST(PosixTerminal, LogWaitsForAFullNonBlockingPipe) {
  std::string line(99, 'n');
  std::string log = logOfChild(
      [](int* errors) {
        ::fcntl(errors[1], F_SETPIPE_SZ, 4096);
        ::fcntl(errors[1], F_SETFL, ::fcntl(errors[1], F_GETFL) | O_NONBLOCK);
      },
      [&] {
        PosixTerminal terminal;
        for (int i = 0; i < 200; ++i) terminal.logLine(line.c_str());
        terminal.logLine("end");
      },
      std::chrono::milliseconds(300));
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += line + "\n";
  EXPECT_EQ(log.size(), expected.size() + 4);
  EXPECT_TRUE(log == expected + "end\n");
}

// ---- the screen ----

// A pseudo-terminal of 30 rows and 100 columns acting as the user's
// terminal: it answers cursor reports and types keys once the child waits.
class TerminalSession {
 public:
  template <typename Child>
  explicit TerminalSession(Child child) {
    int results[2];
    if (::pipe(results) != 0) return;
    struct winsize size = {};
    size.ws_row = 30;
    size.ws_col = 100;
    std::fflush(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::close(results[0]);
      child(results[1]);
      ::_exit(0);
    }
    ::close(results[1]);
    results_ = results[0];
  }
  ~TerminalSession() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (results_ >= 0) ::close(results_);
  }

  // Reads the terminal's output for a while, answering cursor reports.
  void pump(int milliseconds) {
    struct pollfd ready = {master_, POLLIN, 0};
    while (::poll(&ready, 1, milliseconds) > 0) {
      char buffer[4096];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return;
      output.append(buffer, n);
      size_t query;
      while ((query = output.find("\x1b[6n", answered_)) != std::string::npos) {
        answered_ = query + 4;
        ssize_t ignored = ::write(master_, cursorReport.data(), cursorReport.size());
        (void)ignored;
      }
    }
  }
  // The next byte the child reported; the output is read meanwhile.
  int result() {
    for (int i = 0; i < 200; ++i) {
      pump(5);
      struct pollfd ready = {results_, POLLIN, 0};
      if (::poll(&ready, 1, 5) > 0) {
        unsigned char byte;
        int got = ::read(results_, &byte, 1) == 1 ? byte : -1;
        pump(20);  // what the child wrote before it reported
        return got;
      }
    }
    return -1;
  }
  bool waitingForKey() {
    struct termios mode;
    return ::tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
  }
  // Types `keys` once the child's wait has put the terminal in key mode.
  void type(const std::string& keys) {
    for (int i = 0; i < 400 && !waitingForKey(); ++i) pump(5);
    ssize_t ignored = ::write(master_, keys.data(), keys.size());
    (void)ignored;
  }
  int exitStatus() {
    int status = 0;
    for (int i = 0; i < 400; ++i) {
      pump(5);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        pump(20);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }

  std::string output;
  std::string cursorReport = "\x1b[20;1R";
  int master_ = -1;

 private:
  pid_t pid_ = -1;
  int results_ = -1;
  size_t answered_ = 0;
};

void report(int fd, int value) {
  unsigned char byte = static_cast<unsigned char>(value);
  ssize_t ignored = ::write(fd, &byte, 1);
  (void)ignored;
}

TEST(PosixTerminal, ShowsTheModelOnTheBottomRowsAndSendsOnlyChanges) {
  TerminalSession session([](int results) {
    PosixTerminal terminal;
    report(results, terminal.hasScreen());
    report(results, terminal.cursorRow());
    Screen screen;
    screen.cells[24][0] = Cell{0x01, 0x1E};  // yellow on blue
    screen.cells[24][1] = Cell{'A', 0x07};
    screen.cells[3][79] = Cell{0xB3, 0x8C};  // blinking light red
    screen.lowestUsedRow = 24;
    terminal.present(screen);
    terminal.flush();
    report(results, 1);
    terminal.waitKey();  // until the test has looked at the output
    screen.cells[24][1].character = 'B';
    terminal.present(screen);
    terminal.flush();
    report(results, 2);
    terminal.waitKey();
    terminal.finish();
    terminal.finish();
    report(results, 3);
  });
  EXPECT_EQ(session.result(), 1);
  // Terminal row 20 of 30 is model row 14: the model stands on rows 6-30.
  EXPECT_EQ(session.result(), 14);
  ASSERT_EQ(session.result(), 1);
  std::string first = session.output;
  EXPECT_NE(first.find("\x1b[30;1H\x1b[0;93;44m☺\x1b[0;37;40mA"), std::string::npos);
  EXPECT_NE(first.find("\x1b[9;80H\x1b[0;91;40;5m│"), std::string::npos);
  EXPECT_EQ(first.find("\x1b[2J"), std::string::npos);  // never cleared
  session.type("x");
  ASSERT_EQ(session.result(), 2);
  std::string second = session.output.substr(first.size());
  EXPECT_NE(second.find("B"), std::string::npos);
  EXPECT_EQ(second.find("☺"), std::string::npos);
  EXPECT_EQ(second.find("│"), std::string::npos);
  session.type("x");
  ASSERT_EQ(session.result(), 3);
  // Below the lowest output, which is the terminal's bottom row: colours
  // reset, then one line scrolled, so that the new row is in plain colours.
  std::string last = session.output.substr(first.size() + second.size());
  EXPECT_EQ(last, "\x1b[0m\x1b[30;1H\r\n");
}

// Moves the model's window as the console does, after telling the terminal.
void scrollModel(PosixTerminal& terminal, Screen& screen, int lines, int top, int bottom, uint8_t attribute) {
  terminal.scroll(screen, lines, top, 0, bottom, kScreenColumns - 1, attribute);
  for (int r = top; r <= bottom; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      screen.cells[r][c] = r + lines <= bottom ? screen.cells[r + lines][c] : Cell{' ', attribute};
    }
  }
  screen.lowestUsedRow = 24;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
  return count;
}

// The terminal holds text of its own on every row: only the cells the
// program wrote are painted, and its scrolls and clears move and erase the
// terminal's rows, so that text moves with them.
TEST(PosixTerminal, ScrollsAndClearsMoveTheTerminalsOwnRows) {
  TerminalSession session([](int results) {
    PosixTerminal terminal;
    terminal.cursorRow();
    Screen screen;
    screen.cells[24][2] = Cell{' ', 0x07};  // a blank written over earlier text
    screen.cells[24][3] = Cell{'Q', 0x07};
    screen.lowestUsedRow = 24;
    terminal.present(screen);
    terminal.flush();
    report(results, 1);
    terminal.waitKey();  // until the test has looked at the output
    scrollModel(terminal, screen, 2, 0, 24, 0x07);  // the whole screen
    terminal.flush();
    report(results, 2);
    terminal.waitKey();
    scrollModel(terminal, screen, 3, 2, 14, 0x1F);  // rows 2-14 only
    terminal.flush();
    report(results, 3);
    terminal.waitKey();
    scrollModel(terminal, screen, 25, 0, 24, 0x17);  // blanks the screen
    terminal.flush();
    report(results, 4);
    terminal.waitKey();
  });
  ASSERT_EQ(session.result(), 1);
  std::string drawn = session.output;
  EXPECT_NE(drawn.find("\x1b[30;3H\x1b[0;37;40m Q"), std::string::npos);
  EXPECT_EQ(countOf(drawn, " Q"), 1u);  // untouched cells are not painted blank
  session.type("x");
  ASSERT_EQ(session.result(), 2);
  // Line feeds at the bottom: the terminal's top rows go into its history.
  std::string scrolled = session.output.substr(drawn.size());
  EXPECT_EQ(scrolled.substr(0, 11), "\x1b[30;1H\r\n\r\n");
  EXPECT_EQ(scrolled.find('Q'), std::string::npos);  // moved, not painted again
  session.type("x");
  ASSERT_EQ(session.result(), 3);
  std::string region = session.output.substr(drawn.size() + scrolled.size());
  EXPECT_EQ(region.substr(0, 24), "\x1b[0;97;44m\x1b[8;20r\x1b[3S\x1b[r");
  EXPECT_EQ(region.find('Q'), std::string::npos);
  session.type("x");
  ASSERT_EQ(session.result(), 4);
  std::string cleared = session.output.substr(drawn.size() + scrolled.size() + region.size());
  EXPECT_EQ(countOf(cleared, "\x1b[2K"), 25u);
  EXPECT_EQ(cleared.substr(0, 14), "\x1b[0;37;44m\x1b[2K");  // the cursor stood on row 6
  EXPECT_NE(cleared.find("\x1b[30;1H\x1b[2K"), std::string::npos);
  EXPECT_EQ(cleared.find("\x1b[5;1H"), std::string::npos);  // rows above the model stay
}

// ---- keys ----

// The keyboard is quiet for the whole run: keys typed while the program
// works are neither echoed nor edited, and wait for the next key wait.
// Ctrl-C ends the run at any moment and gives the terminal its mode back.
TEST(PosixTerminal, KeysFromTheTerminalAndCtrlCAsTheBreak) {
  TerminalSession session([](int results) {
    installInterruptionHandlers();
    PosixTerminal terminal;
    report(results, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // working
    for (;;) report(results, terminal.waitKey());
  });
  ASSERT_EQ(session.result(), 1);
  struct termios mode;
  ASSERT_EQ(::tcgetattr(session.master_, &mode), 0);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(mode.c_lflag & ISIG, 0u);
  session.type("q\x7fw");  // typed ahead: the erase is a key too
  EXPECT_EQ(session.result(), 'q');
  EXPECT_EQ(session.result(), 0x7F);
  EXPECT_EQ(session.result(), 'w');
  session.type("\x1b[A");  // cursor up
  EXPECT_EQ(session.result(), 0);
  session.type("\x1b[15~y");  // F5, then a key typed ahead
  EXPECT_EQ(session.result(), 0);
  EXPECT_EQ(session.result(), 'y');
  session.type("\r");
  EXPECT_EQ(session.result(), '\r');
  session.type("\x1b");
  EXPECT_EQ(session.result(), 27);
  session.type("\x1a\x1c");  // Ctrl-Z and Ctrl-\ neither stop nor quit
  EXPECT_EQ(session.result(), 0x1A);
  EXPECT_EQ(session.result(), 0x1C);
  session.type("\x03");
  EXPECT_EQ(session.exitStatus(), 130);
  ASSERT_EQ(::tcgetattr(session.master_, &mode), 0);
  EXPECT_NE(mode.c_lflag & ICANON, 0u);
  EXPECT_NE(mode.c_lflag & ECHO, 0u);
  EXPECT_NE(mode.c_iflag & ICRNL, 0u);
  EXPECT_EQ(session.output.find('q'), std::string::npos);  // nothing echoed
  EXPECT_EQ(session.output.find('y'), std::string::npos);
}

// finish() gives the keyboard back its mode, before a hand-over as at exit.
TEST(PosixTerminal, FinishRestoresTheKeyboard) {
  TerminalSession session([](int results) {
    PosixTerminal terminal;
    report(results, 1);
    terminal.waitKey();
    terminal.finish();
    report(results, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  ASSERT_EQ(session.result(), 1);
  struct termios mode;
  ASSERT_EQ(::tcgetattr(session.master_, &mode), 0);
  EXPECT_EQ(mode.c_lflag & ECHO, 0u);
  session.type("x");
  ASSERT_EQ(session.result(), 2);
  ASSERT_EQ(::tcgetattr(session.master_, &mode), 0);
  EXPECT_NE(mode.c_lflag & ECHO, 0u);
  EXPECT_NE(mode.c_lflag & ICANON, 0u);
}

}  // namespace
}  // namespace rollfwd
