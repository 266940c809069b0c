// Tests that need something of the machine (root, a program, a mount) and
// cannot run without it: skipped with the reason on a developer's machine,
// failed under CI, where a green run must mean that every test ran.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace rollfwd {

// CI set, and not "0" or "false".
inline bool runningUnderCi() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  std::string value = ci;
  return !value.empty() && value != "0" && value != "false";
}

// Ends a test that cannot run here: skipped with `why`, or failed under CI.
#define ROLLFWD_SKIP_UNLESS_CI(why)                                 \
  do {                                                              \
    if (::rollfwd::runningUnderCi()) FAIL() << (why) << " (CI=1)";  \
    GTEST_SKIP() << (why);                                          \
  } while (false)

}  // namespace rollfwd
