// tests/include_check.sh run over small source trees of one file each: an
// include of the test doubles from product code or the tool must fail the
// check and be named with its line, while the files that may include them
// (the doubles themselves, test files, tests/, fuzz/ and bench/) pass; a
// platform header, POSIX or Windows, passes in the hosts' rooms,
// host/posix/ and host/windows/, and nowhere else in the product.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_support.h"

namespace rollfwd {
namespace {

struct IncludeCase {
  const char* file;     // path in the tree
  const char* include;  // its second line
  const char* refusal;  // why the check fails, or null when it passes
};

const std::vector<IncludeCase> kCases = {
    {"tools/carry_report.cpp", "#include \"testing/memory_file_system.h\"",
     "tools/ may not include testing/"},
    {"tools/return_text.h", "#include <testing/fixtures.h>", "tools/ may not include testing/"},
    {"host/posix/posix_file_system.cpp", "#include \"testing/faulty_file_system.h\"", "product code includes testing/"},
    {"run/run_driver.cpp", "#include \"testing/operation_log.h\"", "product code includes testing/"},
    {"console/console.cpp", "  #  include <testing/scripted_terminal.h>", "product code includes testing/"},
    {"tools/return_check.h", "#include \"returns/convert_return.h\"", nullptr},
    {"testing/fixtures.h", "#include \"tools/return_text.h\"", nullptr},
    {"tools/retfile_cli_test.cpp", "#include \"testing/fixtures.h\"", nullptr},
    // Test support lives with the tests, not in the product's folders.
    {"labels/labels_test_support.h", "#include \"testing/memory_file_system.h\"", "product code includes testing/"},
    {"tests/convert_test.cpp", "#include \"testing/fixtures.h\"", nullptr},
    {"fuzz/convert_fuzz.cpp", "#include \"testing/faulty_file_system.h\"", nullptr},
    {"bench/make_returns.cpp", "#include <testing/memory_file_system.h>", nullptr},
    // The Windows host is host/ like the POSIX one; nothing above it talks
    // to Windows.
    {"host/windows/windows_file_system.cpp", "#include <windows.h>", nullptr},
    {"host/windows/windows_host.cpp", "#include \"host/native_host.h\"", nullptr},
    {"console/console.cpp", "#include <windows.h>", "platform header outside host/"},
    {"run/main.cpp", "#include <io.h>", "platform header outside host/"},
    // Each host has its room: the two never include each other, only they
    // talk to the system, and only host/ reaches into them.
    {"host/posix/posix_paths.cpp", "#include <linux/magic.h>", nullptr},
    {"host/posix/posix_host.cpp", "#include \"host/posix/posix_terminal.h\"", nullptr},
    {"host/posix/posix_file_system.cpp", "#include \"host/windows/windows_text.h\"",
     "host/posix/ may not include host/windows/"},
    {"host/windows/windows_host.cpp", "#include <host/posix/posix_paths.h>", "host/windows/ may not include host/posix/"},
    {"host/dos_names.cpp", "#include <unistd.h>", "platform header outside host/posix/ and host/windows/"},
    {"host/status.cpp", "#include <windows.h>", "platform header outside host/posix/ and host/windows/"},
    {"host/native_host.h", "#include \"host/posix/posix_file_system.h\"", "only host/posix/ includes host/posix/"},
    {"run/main.cpp", "#include \"host/windows/windows_host.h\"", "only host/windows/ includes host/windows/"},
    {"tests/wine/interrupted_writer_main.cpp", "#include \"host/windows/windows_interruption.h\"", nullptr},
};

TEST(IncludeCheckTest, IncludesOfTheTestDoubles) {
  const std::string script = sourceDirectory() + "/tests/include_check.sh";
  for (const IncludeCase& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.include);
    TestDirectory dir;
    ASSERT_FALSE(dir.path.empty());
    dir.write(std::string("tree/") + c.file, std::string("// a fixture\n") + c.include + "\n");
    ProgramRun run = runProgram("/bin/sh", {script, dir / "tree"}, dir.path);
    if (c.refusal == nullptr) {
      EXPECT_EQ(run.status, 0) << run.output << run.errors;
      EXPECT_EQ(run.output, "include_check: all includes keep to the layers\n");
    } else {
      EXPECT_EQ(run.status, 1) << run.output << run.errors;
      EXPECT_EQ(run.output, std::string(c.file) + ":2: " + c.include + "  -- " + c.refusal + "\n");
      EXPECT_NE(run.errors.find("break the layering"), std::string::npos) << run.errors;
    }
  }
}

}  // namespace
}  // namespace rollfwd
