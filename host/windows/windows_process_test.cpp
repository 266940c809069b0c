#include "host/windows/windows_process.h"

#include <gtest/gtest.h>

#include <string>

#include "host/windows/windows_scratch_test.h"

namespace rollfwd {
namespace {

// A program that starts ends this process with its status, so only the
// failures are seen here; the end-to-end test hands over for real.
TEST(WindowsProcess, AProgramThatCannotStartGivesTheSystemsReason) {
  ScratchFolder scratch;
  scratch.write("NOTAPROG.EXE", "not a program");
  WindowsProcess process;
  struct Case {
    std::string path;
    bool notFound;
  } cases[] = {
      {scratch.at("NOWHERE.EXE"), true}, {scratch.at("NOWHERE\\TAX.EXE"), true}, {"NUL", true},
      {"", true},                        {scratch.at("NOTAPROG.EXE"), false},      {scratch.at("NOWHERE.BAT"), true},
  };
  for (const Case& c : cases) {
    Status status = process.handOver(c.path.c_str());
    EXPECT_FALSE(status.ok()) << c.path;
    if (c.notFound) {
      EXPECT_EQ(status.code, StatusCode::kNotFound) << c.path;
    }
    EXPECT_STRNE(hostReason(status), "") << c.path;
  }
}

// Asked before the first return: what cannot be there is refused at once,
// a file that stands there passes (only starting it tells the rest).
TEST(WindowsProcess, ProgramCheckedBeforeTheRunRefusesWhatIsNoFile) {
  ScratchFolder scratch;
  scratch.write("NOTAPROG.EXE", "not a program");
  WindowsProcess process;
  for (const std::string& path : {scratch.at("NOWHERE.EXE"), scratch.at("NOWHERE\\TAX.EXE"), std::string("NUL"),
                                  std::string(""), scratch.at("")}) {
    Status status = process.checkProgram(path.c_str());
    EXPECT_FALSE(status.ok()) << path;
    EXPECT_STRNE(hostReason(status), "") << path;
  }
  EXPECT_TRUE(process.checkProgram(scratch.at("NOTAPROG.EXE").c_str()).ok());
}

}  // namespace
}  // namespace rollfwd
