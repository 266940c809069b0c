/*
 * Checks which output names count as tax returns, then which outputs are refused and for what
 * reason, with hand-built identities so that no file system is needed.
 */
#include "run/output_guard.h"

#include <gtest/gtest.h>

namespace rollfwd {
namespace {

TEST(OutputGuardTest, TaxReturnNamesInAnyCaseAndAsDosAndWindowsReadThem) {
  // Trailing blanks and periods go first, so "SMITH.R93 . " comes down to SMITH.R93, and
  // "SMITH.R93::$DATA" matches in the part before its first colon. "1993.R93\\LABELS" is no return
  // because only the last component counts.
  const struct {
    const char* path;
    bool isReturn;
  } cases[] = {
      {"SMITH.R92", true},         {"1993\\smith.r93", true},    {"/tmp/x/SMITH.R93", true},
      {"SMITH.R93.", true},        {"SMITH.R93 . ", true},       {"C:SMITH.R93", true},
      {"SMITH.R93::$DATA", true},  {".R93", true},               {"SMITH.R94", false},
      {"SMITH.R93.TXT", false},    {"SMITH.R9", false},          {"R93", false},
      {"1993.R93\\LABELS", false}, {"report.txt", false},        {"SMITHR93", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(namesTaxReturn(c.path), c.isReturn);
  }
}

TEST(OutputGuardTest, OutputIsRefusedByItsNameTheNameItComesToOrAsTheControlFile) {
  FileIdentity control{true, 8, 1234, "/office/RUN.CTL"};
  FileIdentity report{false, 0, 0, "/office/run.txt"};
  EXPECT_EQ(outputRefusal("run.txt", report, &control), nullptr);
  EXPECT_STREQ(outputRefusal("SMITH.R93", report, &control), "it is a tax return");
  // The typed name run.txt passes; the resolved path ending in .R93 is what refuses it.
  FileIdentity link{true, 8, 99, "/office/1993/SMITH.R93"};
  EXPECT_STREQ(outputRefusal("run.txt", link, &control), "it is a tax return");
  // One file by its identity, whatever its path; by its path where it has
  // no identity.
  FileIdentity sameFile{true, 8, 1234, "/elsewhere/hard-link"};
  EXPECT_STREQ(outputRefusal("hard-link", sameFile, &control), "it is the control file");
  EXPECT_EQ(outputRefusal("hard-link", sameFile, nullptr), nullptr);
  // 1234 agrees with the control file but 9 differs from its 8: both numbers must match for one
  // file.
  FileIdentity otherDevice{true, 9, 1234, "/office/other"};
  EXPECT_EQ(outputRefusal("other", otherDevice, &control), nullptr);
  FileIdentity unknown{false, 0, 0, "/office/RUN.CTL"};
  FileIdentity controlUnknown{false, 0, 0, "/office/RUN.CTL"};
  EXPECT_STREQ(outputRefusal("RUN.CTL", unknown, &controlUnknown), "it is the control file");
}

}  // namespace
}  // namespace rollfwd
