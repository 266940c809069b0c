// Test bench for the labels code: in-memory files, a reporter that records
// what the gathering tells the run, and the run's label state.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "labels/labels.h"
#include "testing/fixtures.h"
#include "testing/memory_file_system.h"
#include "tools/return_text.h"

namespace rollfwd {

// The paths of the returns the gathering said it was reading, in order.
struct RecordingLabelsReporter : LabelsReporter {
  std::vector<std::string> gathered;
  void gathering(const char* returnPath) override { gathered.emplace_back(returnPath); }
};

struct LabelsBench {
  MemoryFileSystem fs;
  RecordingLabelsReporter reporter;
  ByteBuffer bytes;  // the returns read, room kept from one to the next
  LabelLayout layout;
  LabelRow row;
  LabelOutput output;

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
