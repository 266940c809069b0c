// Fixture loading for the unit tests of every folder.
#include <cstdlib>
#include <string>

#include "tools/return_text.h"

namespace rollfwd {

namespace {

// The source tree: ROLLFWD_SOURCE as the tests run under CTest, or the tree
// this file was compiled from when a test binary is started by hand.
std::string sourceDirectory() {
  if (const char* dir = std::getenv("ROLLFWD_SOURCE"); dir != nullptr && *dir != '\0') return dir;
  std::string here = __FILE__;
  size_t cut = here.rfind("/tools/");
  return cut == std::string::npos ? "." : here.substr(0, cut);
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string fixturePath(const std::string& name) { return sourceDirectory() + "/tests/data/" + name; }

bool loadFixture(const std::string& name, std::vector<uint8_t>& out, std::string& error) {
  std::string path = fixturePath(name);
  if (endsWith(name, ".txt")) return buildReturnFromFile(path, out, error);
  return readWholeFile(path, out, error);
}

}  // namespace rollfwd
