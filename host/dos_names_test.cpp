/*
 * Checks namesDosDevice against a table of paths: device names in several spellings, and near
 * misses that must count as ordinary files.
 */
#include "host/dos_names.h"

#include <gtest/gtest.h>

namespace rollfwd {
namespace {

// COM10 is no device because a numbered port has exactly four characters, and C:\NUL\A.R92 is none
// because only the last component counts.
TEST(NamesDosDevice, DeviceBaseNamesInAnyCaseWithOrWithoutExtension) {
  struct Case {
    const char* path;
    bool device;
  } cases[] = {
      {"CON", true},           {"nul", true},           {"NUL.R92", true},      {"C:\\TAX\\aux.r93", true},
      {"PRN", true},           {"COM1", true},          {"lpt9.txt", true},     {"CONOUT$", true},
      {"CLOCK$", true},        {"A:NUL", true},         {"NUL .R92", true},     {"1992/COM3.R92", true},
      {"COM0", false},         {"COM10", false},        {"LPT", false},         {"CONSOLE.R92", false},
      {"NULL", false},         {"SMITH.R92", false},    {"C:\\NUL\\A.R92", false}, {"", false},
      {"C:\\TAX\\", false},    {"XCON", false},
  };
  for (const Case& c : cases) EXPECT_EQ(namesDosDevice(c.path), c.device) << c.path;
}

}  // namespace
}  // namespace rollfwd
