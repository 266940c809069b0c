// Test bench for the labels code: in-memory files, a console on a scripted
// terminal, and the run's label state.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "testing/scripted_terminal.h"
#include "testing/memory_file_system.h"
#include "labels/labels.h"
#include "testing/fixtures.h"
#include "tools/return_text.h"

namespace rollfwd {

struct LabelsBench {
  MemoryFileSystem fs;
  ScriptedTerminal terminal;
  Console console;
  RecordBuffer buffer;
  LabelLayout layout;
  LabelRow row;
  LabelOutput output;

  LabelsBench() { console.terminal = &terminal; }

  // The screen text of `row` from `column` on, trailing blanks removed.
  std::string screenText(int screenRow, int column = 0) const {
    std::string text;
    for (int c = column; c < kScreenColumns; ++c) {
      text.push_back(static_cast<char>(console.screen.cells[screenRow][c].character));
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  // Adds a return built from its text form.
  void addReturn(const std::string& path, const std::string& text, bool readOnly = false) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(buildReturnFromText(text, bytes, error)) << error;
    fs.addFile(path, bytes, readOnly);
  }
  void addFixture(const std::string& path, const std::string& fixture) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(loadFixture(fixture, bytes, error)) << error;
    fs.addFile(path, bytes);
  }
};

}  // namespace rollfwd
