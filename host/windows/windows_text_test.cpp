#include "host/windows/windows_text.h"

#include <gtest/gtest.h>

#include <string>

namespace rollfwd {
namespace {

TEST(WindowsText, Cp437RoundTripsAndRefusesWhatItCannotSpell) {
  const char text[] = "C:\\TAX\\M\x81LLER.R92";  // 0x81 is u with diaeresis
  std::wstring wide = wideFromCp437(text);
  EXPECT_EQ(wide, L"C:\\TAX\\M\u00FCLLER.R92");
  std::string back;
  ASSERT_TRUE(cp437FromWide(wide.c_str(), back));
  EXPECT_EQ(back, text);
  EXPECT_FALSE(cp437FromWide(L"\u4E2D.R92", back));
  EXPECT_FALSE(cp437FromWide(L"\u20AC.R92", back));  // the euro sign came after code page 437
}

// An argument's characters as the program takes them: each one code page
// 437 can spell, anything else a question mark, and never a control
// character made from a glyph drawn at a control character's byte.
TEST(WindowsText, QuestionMarksStandForWhatCodePage437CannotSpell) {
  struct Case {
    const wchar_t* text;
    std::string expected;
  } cases[] = {
      {L"M\u00FCLLER.R92", "M\x81LLER.R92"},
      {L"\u20AC.R92", "?.R92"},
      {L"\u263A.R92", "?.R92"},  // the smiling face drawn at byte 01
      {L"A\u2302B", "A?B"},      // the house drawn at byte 7F
      {L"\u25BC\u2192", "??"},   // drawn at 1F and 1A
      {L"\U0001F600X", "?X"},     // a surrogate pair: one question mark
      {L"TAB\tX", "TAB\tX"},    // a control character given as itself stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp437WithQuestionMarks(c.text), c.expected);
  }
}

}  // namespace
}  // namespace rollfwd
