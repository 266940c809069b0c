#include "host/windows/windows_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace rollfwd
