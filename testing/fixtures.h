// The return fixtures of the tests, under tests/data of the source tree.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/return_text.h"

namespace rollfwd {

namespace fixtures_detail {

// The source tree: ROLLFWD_SOURCE as the tests run under CTest, or the tree
// this file was compiled from when a test binary is started by hand.
inline std::string sourceDirectory() {
  if (const char* dir = std::getenv("ROLLFWD_SOURCE"); dir != nullptr && *dir != '\0') return dir;
  std::string here = __FILE__;
  size_t cut = here.rfind("/testing/");
  return cut == std::string::npos ? "." : here.substr(0, cut);
}

inline bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace fixtures_detail

// The path of a fixture under tests/data of the source tree (ROLLFWD_SOURCE,
// or the tree this file was compiled from).
inline std::string fixturePath(const std::string& name) { return fixtures_detail::sourceDirectory() + "/tests/data/" + name; }

// Loads tests/data/<name>. A name ending in ".txt" is built from its text
// form; any other file is read as it stands.
inline bool loadFixture(const std::string& name, std::vector<uint8_t>& out, std::string& error) {
  std::string path = fixturePath(name);
  if (fixtures_detail::endsWith(name, ".txt")) return buildReturnFromFile(path, out, error);
  return readWholeFile(path, out, error);
}

// The bytes of fixture `name`, or none with a test failure saying why.
inline std::vector<uint8_t> fixtureReturn(const std::string& name) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(loadFixture(name, bytes, error)) << error;
  return bytes;
}

// The return built from its text form, or none with a test failure.
inline std::vector<uint8_t> returnFromText(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(buildReturnFromText(text, bytes, error)) << error;
  return bytes;
}

}  // namespace rollfwd
