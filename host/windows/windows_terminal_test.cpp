// The Windows console presenter and keyboard, each case in a child process
// of this test binary: on a console of the test's own (a pseudo console, so
// no window or terminal is needed), or on none. The child reads the console
// back cell by cell, feeds it key events, and reports every check that
// failed on its standard error.
//
// In two divisions:
//   in the child  the checks, the scenarios, and the child's entry point
//   in the test   the pseudo console, the child run on it, the tests
#include "host/windows/windows_terminal.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "host/cp437.h"
#include "host/windows/windows_interruption.h"

namespace rollfwd {
namespace {

constexpr wchar_t kScenarioFlag[] = L"--terminal-scenario=";

// ---- In the child ---------------------------------------------------------

std::string failures;

void check(bool held, int line, const std::string& what) {
  if (!held) failures += "line " + std::to_string(line) + ": " + what + "\n";
}
#define CHILD_CHECK(condition) check((condition), __LINE__, #condition)

HANDLE openConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

// The text of buffer row `row` from `column` on, `length` characters, as
// code page 437 bytes, and whether every one of them has `attribute`.
struct Shown {
  std::string text;
  bool allInAttribute = true;
};
Shown shownAt(HANDLE console, int row, int column, int length, int attribute = -1) {
  std::vector<CHAR_INFO> cells(static_cast<size_t>(length));
  COORD size = {static_cast<SHORT>(length), 1};
  COORD origin = {0, 0};
  SMALL_RECT area = {static_cast<SHORT>(column), static_cast<SHORT>(row), static_cast<SHORT>(column + length - 1),
                     static_cast<SHORT>(row)};
  Shown shown;
  if (!ReadConsoleOutputW(console, cells.data(), size, origin, &area)) {
    shown.text = "<unreadable>";
    return shown;
  }
  for (const CHAR_INFO& cell : cells) {
    int code = cp437FromCodePoint(cell.Char.UnicodeChar);
    shown.text.push_back(static_cast<char>(code < 0 ? '?' : code));
    if (attribute >= 0 && cell.Attributes != attribute) shown.allInAttribute = false;
  }
  return shown;
}

#define CHILD_CHECK_TEXT(console, row, column, expected)                                              \
  do {                                                                                                \
    std::string wanted = (expected);                                                                  \
    std::string got = shownAt((console), (row), (column), static_cast<int>(wanted.size())).text;     \
    check(got == wanted, __LINE__, "row " + std::to_string(row) + ": '" + got + "', not '" + wanted + "'"); \
  } while (false)

COORD cursorOf(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  GetConsoleScreenBufferInfo(console, &info);
  return info.dwCursorPosition;
}

// What the console layer does to the model: text into cells, and a
// scroll announced to the terminal before the model's rows move.
void writeModel(Screen& screen, int row, int column, const char* text, uint8_t attribute) {
  for (int i = 0; text[i] != '\0'; ++i) {
    screen.cells[row][column + i] = Cell{static_cast<uint8_t>(text[i]), attribute};
  }
  screen.cursorRow = static_cast<uint8_t>(row);
  screen.cursorColumn = static_cast<uint8_t>(column + std::strlen(text) - 1);
  if (row > screen.lowestUsedRow) screen.lowestUsedRow = row;
}

void scrollModel(WindowsTerminal& terminal, Screen& screen, int lines, int top, int left, int bottom, int right,
                 uint8_t attribute) {
  terminal.scroll(screen, lines, top, left, bottom, right, attribute);
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      screen.cells[r][c] = r + lines <= bottom ? screen.cells[r + lines][c] : Cell{' ', attribute};
    }
  }
  if (bottom > screen.lowestUsedRow) screen.lowestUsedRow = bottom;
}

void writeConsoleText(HANDLE console, const wchar_t* text) {
  DWORD written = 0;
  WriteConsoleW(console, text, static_cast<DWORD>(std::wcslen(text)), &written, nullptr);
}

// An 80 x 25 console holding three lines of earlier text and the cursor
// after a fourth: the model covers it all, starts on the cursor's row,
// keeps the earlier text where it never writes, and moves it with its
// scrolls.
int screenScenario() {
  HANDLE console = openConsole(L"CONOUT$");
  writeConsoleText(console, L"earlier 1\r\nearlier 2\r\nearlier 3\r\nearlier 4");
  WindowsTerminal terminal;
  CHILD_CHECK(terminal.hasScreen());
  CHILD_CHECK(terminal.cursorRow() == 3);
  Screen screen;
  writeModel(screen, 4, 0, "\xB3\x01\x0D", 0x07);  // box line, smiley, carriage return: glyphs all
  writeModel(screen, 3, 7, "!", 0x1E);
  writeModel(screen, 3, 1, "HELLO", 0x1E);
  terminal.present(screen);
  terminal.flush();
  CHILD_CHECK_TEXT(console, 0, 0, "earlier 1");
  CHILD_CHECK_TEXT(console, 3, 0, "eHELLOr!4");
  CHILD_CHECK(shownAt(console, 3, 1, 5, 0x1E).allInAttribute);
  CHILD_CHECK(shownAt(console, 3, 0, 1, 0x1E).allInAttribute == false);
  CHILD_CHECK_TEXT(console, 4, 0, "\xB3\x01\x0D");
  CHILD_CHECK(cursorOf(console).X == 5 && cursorOf(console).Y == 3);

  // The whole screen up one: the earlier text goes with it, the new bottom
  // row comes in the scroll's attribute.
  scrollModel(terminal, screen, 1, 0, 0, 24, 79, 0x70);
  terminal.flush();
  CHILD_CHECK_TEXT(console, 0, 0, "earlier 2");
  CHILD_CHECK_TEXT(console, 2, 0, "eHELLOr!4");
  CHILD_CHECK(shownAt(console, 2, 1, 5, 0x1E).allInAttribute);
  CHILD_CHECK_TEXT(console, 3, 0, "\xB3\x01\x0D");
  CHILD_CHECK(shownAt(console, 24, 0, 80, 0x70).allInAttribute);
  CHILD_CHECK_TEXT(console, 24, 0, std::string(80, ' '));

  // A window inside the screen (a status box's rows) moves alone.
  writeModel(screen, 10, 6, "BOXTOP", 0x07);
  writeModel(screen, 11, 6, "BOXROW", 0x07);
  writeModel(screen, 11, 0, "OUT", 0x07);
  writeModel(screen, 11, 79, "R", 0x07);
  terminal.flush();
  scrollModel(terminal, screen, 1, 10, 6, 15, 74, 0x07);
  terminal.flush();
  CHILD_CHECK_TEXT(console, 10, 6, "BOXROW");
  CHILD_CHECK_TEXT(console, 11, 0, "OUT   ");
  CHILD_CHECK_TEXT(console, 11, 79, "R");
  CHILD_CHECK_TEXT(console, 15, 6, std::string(69, ' '));

  // Blanking the 25 rows leaves every cell blank in the new attribute.
  scrollModel(terminal, screen, 25, 0, 0, 24, 79, 0x17);
  terminal.flush();
  for (int row = 0; row < kScreenRows; ++row) {
    Shown shown = shownAt(console, row, 0, 80, 0x17);
    check(shown.text == std::string(80, ' ') && shown.allInAttribute, __LINE__, "blank row " + std::to_string(row));
  }

  // The program's output reaches the last row: at the end the rows move up
  // one, and the cursor waits at the start of the new last row.
  terminal.finish();
  CHILD_CHECK(cursorOf(console).X == 0 && cursorOf(console).Y == 24);
  CHILD_CHECK(shownAt(console, 23, 0, 80, 0x17).allInAttribute);
  return 0;
}

// A buffer taller than its window: a scroll of the screen moves the window
// down over the buffer's next row, and the row that leaves the top stays in
// the buffer above it, as a terminal keeps its history.
int tallBufferScenario() {
  HANDLE console = openConsole(L"CONOUT$");
  COORD size = {80, 100};
  if (!SetConsoleScreenBufferSize(console, size)) return 3;
  writeConsoleText(console, L"earlier 1\r\n");
  WindowsTerminal terminal;
  CHILD_CHECK(terminal.cursorRow() == 1);
  Screen screen;
  writeModel(screen, 1, 1, "FIRST", 0x07);
  terminal.present(screen);
  terminal.flush();
  scrollModel(terminal, screen, 1, 0, 0, 24, 79, 0x07);
  writeModel(screen, 24, 1, "BOTTOM", 0x07);
  terminal.flush();
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  GetConsoleScreenBufferInfo(console, &info);
  CHILD_CHECK(info.srWindow.Top == 1 && info.srWindow.Bottom == 25);
  CHILD_CHECK_TEXT(console, 0, 0, "earlier 1");
  CHILD_CHECK_TEXT(console, 1, 0, " FIRST");
  CHILD_CHECK_TEXT(console, 25, 0, " BOTTOM");
  terminal.finish();
  CHILD_CHECK(cursorOf(console).X == 0 && cursorOf(console).Y == 26);
  return 0;
}

KEY_EVENT_RECORD keyEvent(bool down, WORD virtualKey, wchar_t character, DWORD controls = 0, WORD repeats = 1) {
  KEY_EVENT_RECORD key = {};
  key.bKeyDown = down;
  key.wRepeatCount = repeats;
  key.wVirtualKeyCode = virtualKey;
  key.uChar.UnicodeChar = character;
  key.dwControlKeyState = controls;
  return key;
}

// Key events as consoles give them become the PC's key codes, one at a
// time; the keyboard's mode is unseen keys for the run and as it was after.
int keysScenario() {
  HANDLE input = openConsole(L"CONIN$");
  SetStdHandle(STD_INPUT_HANDLE, input);
  DWORD before = 0;
  GetConsoleMode(input, &before);
  WindowsTerminal terminal;
  DWORD during = 0;
  GetConsoleMode(input, &during);
  CHILD_CHECK((during & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) == 0);
  CHILD_CHECK((during & ENABLE_PROCESSED_INPUT) != 0);

  struct Case {
    std::vector<INPUT_RECORD> events;
    std::vector<int> codes;
    const char* what;
  };
  auto keys = [](std::initializer_list<KEY_EVENT_RECORD> list) {
    std::vector<INPUT_RECORD> events;
    for (const KEY_EVENT_RECORD& key : list) {
      INPUT_RECORD record = {};
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent = key;
      events.push_back(record);
    }
    return events;
  };
  INPUT_RECORD focus = {};
  focus.EventType = FOCUS_EVENT;
  std::vector<Case> cases = {
      {keys({keyEvent(true, 'Y', L'y'), keyEvent(false, 'Y', L'y')}), {'y'}, "a letter, its release no key"},
      {keys({keyEvent(true, VK_SHIFT, 0, SHIFT_PRESSED), keyEvent(true, 'Y', L'Y', SHIFT_PRESSED)}),
       {'Y'},
       "Shift alone is no key"},
      {keys({keyEvent(true, VK_UP, 0), keyEvent(true, VK_F1, 0)}), {0, 0}, "cursor and function keys"},
      {keys({keyEvent(true, VK_ESCAPE, 0), keyEvent(true, VK_ESCAPE, 0x1B)}), {0x1B, 0x1B}, "Esc with or without its character"},
      {keys({keyEvent(true, VK_RETURN, L'\r')}), {0x0D}, "Enter"},
      {keys({keyEvent(true, 0, 0x00E9), keyEvent(true, 0, 0x20AC)}), {0x82, '?'}, "e acute, and a character the code page lacks"},
      {keys({keyEvent(true, 'A', L'a', 0, 3)}), {'a', 'a', 'a'}, "a held key's repeats"},
      {keys({keyEvent(true, 'X', L'x', LEFT_ALT_PRESSED), keyEvent(true, 'Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED)}),
       {0, '@'},
       "Alt with a letter is an extended key, AltGr types"},
      {keys({keyEvent(true, VK_MENU, 0, LEFT_ALT_PRESSED), keyEvent(false, VK_MENU, 0x00E9)}),
       {0x82},
       "Alt and the numeric pad: the character comes with Alt's release"},
      {keys({keyEvent(true, 0, 0xD83D), keyEvent(true, 0, 0xDE00), keyEvent(true, 'N', L'n')}),
       {'?', 'n'},
       "a character beyond the Basic Multilingual Plane is one key"},
  };
  cases.push_back({{focus, keys({keyEvent(true, 'Z', L'z')})[0]}, {'z'}, "events other than keys are skipped"});
  for (const Case& c : cases) {
    DWORD written = 0;
    WriteConsoleInputW(input, c.events.data(), static_cast<DWORD>(c.events.size()), &written);
    for (int code : c.codes) {
      int got = terminal.waitKey();
      check(got == code, __LINE__, std::string(c.what) + ": " + std::to_string(got) + ", not " + std::to_string(code));
    }
  }
  terminal.finish();
  DWORD after = 0;
  GetConsoleMode(input, &after);
  CHILD_CHECK(after == before);
  return 0;
}

// Ctrl-C while the program waits for a key: the process ends with 130 and
// leaves the keyboard's mode and the cursor as finish() would (the test
// reads them with the next scenario, on the same console).
int interruptScenario() {
  SetStdHandle(STD_INPUT_HANDLE, openConsole(L"CONIN$"));
  installInterruptionHandlers();
  WindowsTerminal terminal;
  Screen screen;
  writeModel(screen, 2, 1, "WAITING", 0x07);
  terminal.present(screen);
  terminal.flush();
  std::thread interrupt([] {
    Sleep(200);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  });
  terminal.waitKey();
  interrupt.join();
  return 2;  // not interrupted
}

// Reports the console's keyboard mode and cursor on standard error.
int consoleStateScenario() {
  DWORD mode = 0;
  GetConsoleMode(openConsole(L"CONIN$"), &mode);
  COORD cursor = cursorOf(openConsole(L"CONOUT$"));
  std::string state =
      "mode " + std::to_string(mode) + " cursor " + std::to_string(cursor.X) + "," + std::to_string(cursor.Y);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), state.data(), static_cast<DWORD>(state.size()), &written, nullptr);
  return 0;
}

// Without a console: plain lines on standard error, keys as bytes of
// standard input, and no line after a write that failed.
int withoutConsoleScenario() {
  WindowsTerminal terminal;
  CHILD_CHECK(!terminal.hasScreen());
  terminal.logLine("NEW\\A\x1b[31mB.R93");
  terminal.logLine("\x01\x07\x0d\x7f plain \x80\xb3");
  terminal.beep();
  Screen screen;
  writeModel(screen, 0, 0, "NOT SHOWN", 0x07);
  terminal.present(screen);
  terminal.flush();
  std::string keys = "keys";
  for (int i = 0; i < 5; ++i) keys += " " + std::to_string(terminal.waitKey());
  terminal.logLine(keys.c_str());
  HANDLE log = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE readOnly = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
  SetStdHandle(STD_ERROR_HANDLE, readOnly);
  terminal.logLine("lost");
  SetStdHandle(STD_ERROR_HANDLE, log);
  terminal.logLine("after the failure");
  return 0;
}

struct Scenario {
  const wchar_t* name;
  int (*run)();
};
constexpr Scenario kScenarios[] = {
    {L"screen", screenScenario},       {L"tall", tallBufferScenario},
    {L"keys", keysScenario},           {L"interrupt", interruptScenario},
    {L"state", consoleStateScenario},  {L"no-console", withoutConsoleScenario},
};

// A child started with the scenario flag runs it before main and ends: 0
// when every check held, 1 with the failures on standard error.
int runScenarioIfAsked() {
  const wchar_t* flag = std::wcsstr(GetCommandLineW(), kScenarioFlag);
  if (flag == nullptr) return 0;
  std::wstring name = flag + std::wcslen(kScenarioFlag);
  name = name.substr(0, name.find(L' '));
  for (const Scenario& scenario : kScenarios) {
    if (name != scenario.name) continue;
    int status = scenario.run();
    std::string report = failures;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    ExitProcess(status != 0 ? status : (failures.empty() ? 0 : 1));
  }
  ExitProcess(4);
}

[[maybe_unused]] const int scenarioRun = runScenarioIfAsked();

// ---- In the test ----------------------------------------------------------

struct ChildRun {
  bool started = false;
  bool ended = false;  // within the time allowed
  DWORD status = 0;
  std::string errors;
};

// The pseudo console calls, looked up at run time: the headers declare
// them only for programs that require Windows 10 1809 or later.
using PseudoConsoleHandle = void*;
using CreatePseudoConsoleCall = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, PseudoConsoleHandle*);
using ClosePseudoConsoleCall = void(WINAPI*)(PseudoConsoleHandle);
constexpr DWORD_PTR kPseudoConsoleAttribute = 0x00020016;  // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE

template <typename Call>
Call kernelCall(const char* name) {
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// A pseudo console of 80 x 25 whose output the test reads and drops.
class PseudoConsole {
 public:
  PseudoConsole() {
    auto create = kernelCall<CreatePseudoConsoleCall>("CreatePseudoConsole");
    close_ = kernelCall<ClosePseudoConsoleCall>("ClosePseudoConsole");
    if (create == nullptr || close_ == nullptr) return;
    HANDLE inputRead = nullptr, outputWrite = nullptr;
    if (!CreatePipe(&inputRead, &input_, nullptr, 0) || !CreatePipe(&output_, &outputWrite, nullptr, 0)) return;
    if (FAILED(create(COORD{kScreenColumns, kScreenRows}, inputRead, outputWrite, 0, &console_))) {
      console_ = nullptr;
    }
    CloseHandle(inputRead);
    CloseHandle(outputWrite);
    drain_ = std::thread([this] {
      char buffer[4096];
      DWORD n = 0;
      while (ReadFile(output_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      }
    });
  }
  ~PseudoConsole() {
    if (console_ != nullptr) close_(console_);
    if (input_ != nullptr) CloseHandle(input_);
    if (drain_.joinable()) drain_.join();
    if (output_ != nullptr) CloseHandle(output_);
  }
  PseudoConsoleHandle handle() const { return console_; }

 private:
  ClosePseudoConsoleCall close_ = nullptr;
  PseudoConsoleHandle console_ = nullptr;
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  std::thread drain_;
};

// Runs this binary's scenario `name` on `console`, or with no console at
// all when it is null and `input` as its standard input; 20 seconds at
// most.
ChildRun runScenario(const wchar_t* name, PseudoConsoleHandle console, const std::string& input = "") {
  ChildRun run;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE errorsRead = nullptr, errorsWrite = nullptr, inputRead = nullptr, inputWrite = nullptr;
  if (!CreatePipe(&errorsRead, &errorsWrite, &inherit, 0) || !CreatePipe(&inputRead, &inputWrite, &inherit, 0)) {
    return run;
  }
  SetHandleInformation(errorsRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
  wchar_t program[MAX_PATH];
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(program) + L"\" " + kScenarioFlag + name;
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = console != nullptr ? nullptr : inputRead;
  startup.StartupInfo.hStdError = errorsWrite;
  std::vector<char> attributes;
  DWORD flags = DETACHED_PROCESS;
  if (console != nullptr) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size);
    UpdateProcThreadAttribute(startup.lpAttributeList, 0, kPseudoConsoleAttribute, console, sizeof console,
                              nullptr, nullptr);
    flags = EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION process = {};
  run.started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                               &startup.StartupInfo, &process) != 0;
  if (startup.lpAttributeList != nullptr) DeleteProcThreadAttributeList(startup.lpAttributeList);
  CloseHandle(errorsWrite);
  CloseHandle(inputRead);
  if (!run.started) {
    CloseHandle(errorsRead);
    CloseHandle(inputWrite);
    return run;
  }
  DWORD written = 0;
  if (!input.empty()) WriteFile(inputWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  CloseHandle(inputWrite);
  std::thread reader([&] {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(errorsRead, buffer, sizeof buffer, &n, nullptr) && n > 0) run.errors.append(buffer, n);
  });
  run.ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
  if (!run.ended) TerminateProcess(process.hProcess, 9);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.status);
  reader.join();
  CloseHandle(errorsRead);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return run;
}

void expectScenarioPasses(const wchar_t* name) {
  PseudoConsole console;
  ASSERT_NE(console.handle(), nullptr) << "no pseudo console";
  ChildRun run = runScenario(name, console.handle());
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.ended) << "the scenario did not end in time";
  EXPECT_EQ(run.status, 0u) << run.errors;
  EXPECT_EQ(run.errors, "");
}

TEST(WindowsTerminal, ShowsTheModelOverEarlierTextAndScrollsItWithTheBuffer) { expectScenarioPasses(L"screen"); }

TEST(WindowsTerminal, ScrollInATallBufferKeepsTheTopRowAboveTheWindow) { expectScenarioPasses(L"tall"); }

TEST(WindowsTerminal, KeyEventsBecomeOneKeyCodeEachAndTheModeIsRestored) { expectScenarioPasses(L"keys"); }

TEST(WindowsTerminal, CtrlCEndsTheWaitWith130AndLeavesTheConsoleAsFinishDoes) {
  PseudoConsole console;
  ASSERT_NE(console.handle(), nullptr) << "no pseudo console";
  ChildRun before = runScenario(L"state", console.handle());
  ASSERT_TRUE(before.ended);
  ChildRun interrupted = runScenario(L"interrupt", console.handle());
  ASSERT_TRUE(interrupted.ended) << "Ctrl-C did not end the wait";
  EXPECT_EQ(interrupted.status, 130u) << interrupted.errors;
  ChildRun after = runScenario(L"state", console.handle());
  ASSERT_TRUE(after.ended);
  // The mode as before the run; the cursor below the program's row 2 (the
  // console's row 2 too: the cursor stood at the top when it started).
  std::string mode = before.errors.substr(0, before.errors.find(" cursor"));
  EXPECT_EQ(after.errors, mode + " cursor 0,3");
}

TEST(WindowsTerminal, WithoutAConsoleLinesGoToStandardErrorAndKeysComeFromInput) {
  const std::string keys = {'y', 0, 'H', 'z'};
  ChildRun run = runScenario(L"no-console", nullptr, keys);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.errors;
  // Lines end with carriage return and line feed, as Windows text does.
  EXPECT_EQ(run.errors,
            "NEW\\A\u2190[31mB.R93\r\n"
            "\u263A\u2022\u266A\u2302 plain \x80\xb3\r\n"
            "keys 121 0 122 26 26\r\n");
}

}  // namespace
}  // namespace rollfwd
