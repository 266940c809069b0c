// A Terminal for tests: no screen unless asked, keys from a script, and a
// record of every plain line and beep.
#pragma once

#include <string>
#include <vector>

#include "host/terminal.h"

namespace rollfwd {

class ScriptedTerminal : public Terminal {
 public:
  bool screen = false;
  int startRow = 0;
  std::string keys;  // consumed front to back; 0x1A once used up
  std::vector<std::string> lines;
  int beeps = 0;
  int presents = 0;
  int flushes = 0;
  // Each scroll as "lines top left bottom right attribute", then the
  // character that stood at the window's top left when it was announced.
  std::vector<std::string> scrolls;

  bool hasScreen() override { return screen; }
  int cursorRow() override { return startRow; }
  void logLine(const char* text) override {
    if (!screen) lines.emplace_back(text);
  }
  void present(const Screen&) override { ++presents; }
  void scroll(const Screen& before, int lines, int top, int left, int bottom, int right, uint8_t attribute) override {
    scrolls.push_back(std::to_string(lines) + " " + std::to_string(top) + " " + std::to_string(left) + " " +
                      std::to_string(bottom) + " " + std::to_string(right) + " " + std::to_string(attribute) + " " +
                      static_cast<char>(before.cells[top][left].character));
  }
  void flush() override { ++flushes; }
  int waitKey() override {
    if (keys.empty()) return 0x1A;
    int key = static_cast<unsigned char>(keys[0]);
    keys.erase(0, 1);
    if (key == 0 && !keys.empty()) keys.erase(0, 1);
    return key;
  }
  void beep() override { ++beeps; }
};

}  // namespace rollfwd
