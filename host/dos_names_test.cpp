/*
 * Checks the DOS name rules with tables of inputs and expected results, where accepted names stand
 * beside near misses such as "COM1" and "COM10". The expectations do not stop a test, so one run
 * reports each failing row, with its input as the message.
 */
#include "host/dos_names.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace rollfwd {
namespace {

// Only the last component counts, so a folder called NUL makes no device, and a path ending in a
// backslash has an empty name. In "NUL .R92" the blank before the period is trimmed first.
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

// The names a search finds, and those it passes over.
TEST(FitsDosName, EightThreeNamesWithoutBlanksOrWildcards) {
  // The byte \x81 counts as one character. "A .R93" must be refused before the split, where its
  // blank would look like padding.
  struct Case {
    const char* name;
    bool fits;
  } cases[] = {
      {"SMITH.R92", true},     {"A", true},           {"ABCDEFGH.R92", true}, {"M\x81LLER.R92", true},
      {"ABCDEFGHI.R92", false}, {"SMITH.R922", false}, {"A.B.C", false},       {".R92", false},
      {"NEW SMIT.R93", false}, {"A .R93", false},      {"A*.R92", false},      {"A\\B.R92", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(fitsDosName(c.name), c.fits) << c.name;
}

// A blank counts towards the eight characters, and a period with nothing after it is kept.
TEST(CutToDosNameLength, KeepsEightBeforeThePeriodAndThreeAfter) {
  struct Case {
    const char* path;
    const char* cut;
  } cases[] = {
      {"VERYLONGNAME", "VERYLONG"},         {"VERYLONGNAME.TEXT", "VERYLONG.TEX"}, {"SHORT.R93", "SHORT.R93"},
      {"NEW SMITH", "NEW SMIT"},            {"ABCDEFGH", "ABCDEFGH"},              {"A.BCDE", "A.BCD"},
      {"C:\\LONGFOLDER\\VERYLONGNAME", "C:\\LONGFOLDER\\VERYLONG"},        {"", ""},
      {"ABCDEFGHIJ.", "ABCDEFGH."},
  };
  for (const Case& c : cases) {
    // The cut is made in place, so each literal is first copied into a writable array.
    char path[64];
    std::snprintf(path, sizeof path, "%s", c.path);
    cutToDosNameLength(path);
    EXPECT_STREQ(path, c.cut) << c.path;
  }
}

// One trailing colon is dropped, a second is not. An extension keeps "NUL.TXT" a device but no
// longer the discard.
TEST(LabelsDeviceName, NamesThePrinterAndTheDiscardAsDosDoes) {
  struct Case {
    const char* name;
    LabelsDeviceName device;
  } cases[] = {
      {"LPT1", LabelsDeviceName::kPrinter},  {"prn:", LabelsDeviceName::kPrinter}, {"Nul", LabelsDeviceName::kDiscard},
      {"NUL:", LabelsDeviceName::kDiscard},  {"PRN::", LabelsDeviceName::kNone},   {"LPT2", LabelsDeviceName::kOther},
      {"NUL.TXT", LabelsDeviceName::kOther}, {"CON", LabelsDeviceName::kOther},    {"LABELS", LabelsDeviceName::kNone},
      {"LPT1X", LabelsDeviceName::kNone},    {"", LabelsDeviceName::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(labelsDeviceName(c.name), c.device) << c.name;
}

}  // namespace
}  // namespace rollfwd
