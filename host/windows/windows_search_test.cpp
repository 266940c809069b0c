/*
 * Runs the wildcard search of WindowsFileSystem over real files in a scratch folder and checks
 * which names come back, in what order, and with what status the listing ends. searchAll calls
 * findFirst, then findNext until one fails, and hands that last status back so that a test can
 * tell an exhausted search from a broken one.
 */
#include "host/windows/windows_file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/windows/windows_scratch_test.h"

namespace rollfwd {
namespace {

std::vector<std::string> searchAll(WindowsFileSystem& fs, const std::string& pattern, Status& last) {
  std::vector<std::string> names;
  char name[kFileNameSize];
  for (last = fs.findFirst(pattern.c_str(), name); last.ok(); last = fs.findNext(name)) names.push_back(name);
  return names;
}

TEST(WindowsSearch, OrdinaryFilesWithOwnDosNamesInUpperCasedOrder) {
  ScratchFolder scratch;
  for (const char* name : {"b.R92", "A.R92", "C.r92", "AB.R92", "Taxpayer Smith.R92", "LONGNAME1.R92", "D.R93"}) {
    scratch.write(name, "x");
  }
  scratch.write("HIDDEN.R92", "x", FILE_ATTRIBUTE_HIDDEN);
  scratch.write("SYSTEM.R92", "x", FILE_ATTRIBUTE_SYSTEM);
  // Read-only is not among the attributes that exclude a file, so this one must be listed while
  // the two above must not.
  scratch.write("READONLY.R92", "x", FILE_ATTRIBUTE_READONLY);
  scratch.folder("FOLDER.R92");
  WindowsFileSystem fs;
  Status last;
  // The long names are passed over, and with them the short aliases the
  // system gives them (TAXPAY~1.R92, LONGNA~1.R92).
  EXPECT_EQ(searchAll(fs, scratch.at("*.R92"), last),
            (std::vector<std::string>{"A.R92", "AB.R92", "b.R92", "C.r92", "READONLY.R92"}));
  EXPECT_EQ(last.code, StatusCode::kNotFound);
  EXPECT_EQ(searchAll(fs, scratch.at("?.r92"), last), (std::vector<std::string>{"A.R92", "b.R92", "C.r92"}));
  // Even the exact alias finds nothing, because matching looks only at the file's own long name.
  EXPECT_EQ(searchAll(fs, scratch.at("TAXPAY~1.R92"), last), std::vector<std::string>{});
  EXPECT_EQ(last.code, StatusCode::kNotFound);
  // A search started anew forgets the one before.
  char name[kFileNameSize];
  ASSERT_TRUE(fs.findFirst(scratch.at("D.*").c_str(), name).ok());
  EXPECT_STREQ(name, "D.R93");
  EXPECT_EQ(fs.findNext(name).code, StatusCode::kNotFound);
}

TEST(WindowsSearch, MissingOrEmptyFolderFindsNothing) {
  ScratchFolder scratch;
  scratch.folder("EMPTY");
  WindowsFileSystem fs;
  char name[kFileNameSize];
  EXPECT_EQ(fs.findFirst(scratch.at("EMPTY\\*.R92").c_str(), name).code, StatusCode::kNotFound);
  // A folder that is missing gives the same status as one without matches.
  EXPECT_EQ(fs.findFirst(scratch.at("NOWHERE\\*.R92").c_str(), name).code, StatusCode::kNotFound);
}

}  // namespace
}  // namespace rollfwd
