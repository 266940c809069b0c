// Names beyond ASCII as an office meets them: typed in a UTF-8 terminal,
// standing on disk in UTF-8, found without regard to DOS's letter case, and
// shown alike on the log and in both reports; under the C locale the bytes
// stay as they are, read as code page 437.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/run_support.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

class AccentedNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path.empty()); }

  ProgramRun rollfwd(const std::vector<std::string>& args, const char* locale) {
    return runProgram(buildDirectory() + "/rollfwd", args, dir.path, "", {{"LC_ALL", locale}});
  }

  void addReturn(const std::string& name) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(buildReturnFromText(readWholeFile(sourceDirectory() + "/samples/SMITH.txt"), bytes, error)) << error;
    dir.write(name, std::string(bytes.begin(), bytes.end()));
  }

  std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void freshFolders() {
    std::filesystem::remove_all(dir / "old");
    std::filesystem::remove_all(dir / "new");
    std::filesystem::create_directories(dir / "old");
    std::filesystem::create_directories(dir / "new");
    std::filesystem::remove(dir / "r.txt");
    std::filesystem::remove(dir / "r.json");
  }

  TestDirectory dir;
};

// A name typed in either case finds the return in the other, and the new
// return keeps the name found (or takes -D's, upper-cased as DOS does it:
// u-umlaut has a capital in the code page, sharp s has none).
TEST_F(AccentedNamesTest, NamesTypedInEitherCaseFindTheirReturnUnderUtf8) {
  struct Case {
    const char* onDisk;
    std::vector<std::string> args;
    const char* made;
    const char* shown;  // the new path on the log
  };
  const Case cases[] = {
      {"müller.R92", {"-BMÜLLER"}, "müller.R93", "NEW\\müller.R93"},
      {"MÜLLER.R92", {"-Bmüller"}, "MÜLLER.R93", "NEW\\MÜLLER.R93"},
      {"café.R92", {"-BCAFÉ"}, "café.R93", "NEW\\café.R93"},
      {"Åse.R92", {"-Båse"}, "Åse.R93", "NEW\\Åse.R93"},
      {"peña.R92", {"-BPEÑA"}, "peña.R93", "NEW\\peña.R93"},
      {"SMITH.R92", {"-BSMITH", "-Dgrüß"}, "GRÜß.R93", "NEW\\GRÜß.R93"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onDisk);
    freshFolders();
    addReturn(std::string("old/") + c.onDisk);
    std::vector<std::string> args = {"-Aold", "-Cnew", "--report=r.txt", "--report-json=r.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun run = rollfwd(args, "C.UTF-8");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(namesIn("new"), std::vector<std::string>{c.made});
    EXPECT_NE(run.errors.find(std::string("Converting... ") + c.shown + "\n"), std::string::npos) << run.errors;
    std::string text = readWholeFile(dir / "r.txt"), json = readWholeFile(dir / "r.json");
    EXPECT_NE(text.find(std::string("\n") + c.onDisk + ": converted"), std::string::npos) << text;
    EXPECT_NE(json.find(std::string("{\"return\":\"") + c.onDisk + "\""), std::string::npos) << json;
  }
}

// What the code page cannot spell, or what is no UTF-8 at all, is no DOS
// name: the search passes over it as over a long name.
TEST_F(AccentedNamesTest, NamesTheCodePageCannotSpellArePassedOver) {
  freshFolders();
  addReturn("old/m€ller.R92");
  addReturn("old/m\xFFller.R92");
  addReturn("old/m¶ller.R92");  // its glyph is a control code's
  addReturn("old/möller.R92");
  addReturn("old/m€llerßßß.R92");  // a long name too: not listed
  addReturn("old/m€ller.TXT");     // not of the pattern: not listed
  ProgramRun run = rollfwd({"-Aold", "-Cnew", "--report=r.txt", "--report-json=r.json"}, "C.UTF-8");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(namesIn("new"), std::vector<std::string>{"möller.R93"});
  // Each is listed in the report, spelled as the code page can.
  std::vector<std::string> text = linesOf(readWholeFile(dir / "r.txt"));
  std::sort(text.begin() + 1, text.end() - 1);
  EXPECT_EQ(std::vector<std::string>(text.begin() + 1, text.end() - 1),
            (std::vector<std::string>{"m?ller.R92: passed over: not a DOS name", "m?ller.R92: passed over: not a DOS name",
                                      "m?ller.R92: passed over: not a DOS name",
                                      "möller.R92: converted; forms 2 kept, 0 removed; lines 17 carried, 0 summed, 0 "
                                      "zeroed, 2 dropped, 0 moved"}));
  EXPECT_NE(readWholeFile(dir / "r.json")
                .find("{\"return\":\"m?ller.R92\",\"result\":\"passed over\",\"reason\":\"not a DOS name\"}"),
            std::string::npos);
}

// Under the C locale a name is its bytes, read as code page 437: 0x81 is
// u-umlaut, and 0x9A its capital typed.
TEST_F(AccentedNamesTest, BytesStayAsTheyAreUnderTheCLocale) {
  freshFolders();
  addReturn("old/m\x81ller.R92");
  addReturn("old/möller.R92");  // two bytes, two code page 437 characters
  ProgramRun run = rollfwd({"-Aold", "-Cnew", "-BM\x9ALLER"}, "C");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(namesIn("new"), std::vector<std::string>{"m\x81ller.R93"});
  run = rollfwd({"-Aold", "-Cnew", "-B*"}, "C");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(namesIn("new"), (std::vector<std::string>{"m\x81ller.R93", "möller.R93"}));
}

// A new name the next year's search would pass over is refused before any
// file is made, with the reason in the report; a long one is cut to 8.3.
TEST_F(AccentedNamesTest, NewNamesAreCutToEightThreeAndOnesWithABlankRefused) {
  freshFolders();
  addReturn("old/SMITH.R92");
  ProgramRun run = rollfwd({"-Aold", "-Cnew", "-BSMITH", "-DNew Smith", "--report=r.txt"}, "C.UTF-8");
  EXPECT_EQ(run.status, 8) << run.errors;
  EXPECT_NE(run.errors.find("Cannot open 1993 tax return:\nNEW\\NEW SMIT.R93\n"), std::string::npos) << run.errors;
  EXPECT_NE(readWholeFile(dir / "r.txt").find("not a name DOS can hold"), std::string::npos);
  EXPECT_EQ(namesIn("new"), std::vector<std::string>{});
  run = rollfwd({"-Aold", "-Cnew", "-BSMITH", "-DVERYLONGNAME"}, "C.UTF-8");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(namesIn("new"), std::vector<std::string>{"VERYLONG.R93"});
}

}  // namespace
}  // namespace rollfwd
