#include "host/windows/windows_keys.h"

#include <windows.h>

#include "host/cp437.h"
#include "host/windows/windows_interruption.h"

namespace rollfwd {
namespace {

constexpr int kEndOfInput = 0x1A;

HANDLE handleOf(void* handle) { return static_cast<HANDLE>(handle); }

// The code of a typed character: its code page 437 byte; a character the
// code page lacks answers as '?', a key that means no.
int codeOfCharacter(WCHAR character) {
  if (character >= 0xDC00 && character <= 0xDFFF) return -1;  // the second half of a surrogate pair
  int code = cp437FromCodePoint(character);
  return code < 0 ? '?' : code;
}

// The code of a key that types no character: the few that type a control
// code on the PC but come without one from some consoles, 0 for the
// extended keys (function, cursor and editing keys), -1 for keys that are
// not keys of their own (Shift, Ctrl, Alt, the locks, the Windows keys).
int codeOfKey(WORD virtualKey) {
  switch (virtualKey) {
    case VK_ESCAPE: return 0x1B;
    case VK_RETURN: return 0x0D;
    case VK_BACK: return 0x08;
    case VK_TAB: return 0x09;
    case 0:
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
    case VK_PROCESSKEY: return -1;
    default: return 0;
  }
}

// The console input's mode that an interruption puts back, kept where the
// console's handler reaches it: written with interruptions held, read by
// the handler on its own thread with them held.
struct KeyboardRestore {
  HANDLE input = nullptr;
  DWORD mode = 0;
};

KeyboardRestore restore;

void restoreKeyboard() {
  if (restore.input != nullptr) SetConsoleMode(restore.input, restore.mode);
}

// A null handle forgets the mode.
void armInputMode(HANDLE input, DWORD mode) {
  InterruptionsHeld held;
  restore.input = input;
  restore.mode = mode;
  armKeyboardRestore(restoreKeyboard);
}

}  // namespace

void WindowsKeys::start() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input != INVALID_HANDLE_VALUE) input_ = input;
  DWORD mode = 0;
  if (input_ == nullptr || !GetConsoleMode(handleOf(input_), &mode)) return;
  inputIsConsole_ = true;
  DWORD keys = (mode | ENABLE_PROCESSED_INPUT) &
               ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT |
                                   ENABLE_VIRTUAL_TERMINAL_INPUT);
  armInputMode(handleOf(input_), mode);
  if (!SetConsoleMode(handleOf(input_), keys)) {
    armInputMode(nullptr, 0);
    return;
  }
  savedMode_ = mode;
  started_ = true;
}

int WindowsKeys::waitKey() { return inputIsConsole_ ? keyFromConsole() : keyFromStream(); }

void WindowsKeys::finish() {
  if (!started_) return;
  SetConsoleMode(handleOf(input_), savedMode_);
  armInputMode(nullptr, 0);
  started_ = false;
}

int WindowsKeys::keyFromConsole() {
  for (;;) {
    if (!pendingKeys_.empty()) {
      int key = static_cast<unsigned char>(pendingKeys_[0]);
      pendingKeys_.erase(0, 1);
      return key;
    }
    INPUT_RECORD record;
    DWORD count = 0;
    if (!ReadConsoleInputW(handleOf(input_), &record, 1, &count)) return kEndOfInput;
    if (count == 0 || record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    const WCHAR character = key.uChar.UnicodeChar;
    const bool alt = (key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    const bool control = (key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    int code;
    if (!key.bKeyDown) {
      // A character typed as Alt and digits on the numeric pad comes with
      // the release of Alt; every other release is no key.
      if (key.wVirtualKeyCode != VK_MENU || character == 0) continue;
      code = codeOfCharacter(character);
    } else if (character != 0 && !(alt && !control)) {
      code = codeOfCharacter(character);
    } else {
      // Alt with a letter (not AltGr, which is Ctrl and Alt) is an extended
      // key on the PC, as are the keys that type nothing.
      code = character != 0 ? 0 : codeOfKey(key.wVirtualKeyCode);
    }
    if (code < 0) continue;
    // A key held down comes once with its count of repeats: each is a key.
    if (key.bKeyDown && key.wRepeatCount > 1) pendingKeys_.append(key.wRepeatCount - 1u, static_cast<char>(code));
    return code;
  }
}

int WindowsKeys::keyFromStream() {
  // Keys from a file or a pipe: a 0 byte introduces an extended key.
  unsigned char byte = 0;
  DWORD count = 0;
  if (input_ == nullptr || !ReadFile(handleOf(input_), &byte, 1, &count, nullptr) || count == 0) return kEndOfInput;
  if (byte == 0) {
    unsigned char second = 0;
    ReadFile(handleOf(input_), &second, 1, &count, nullptr);
  }
  return byte;
}

}  // namespace rollfwd
