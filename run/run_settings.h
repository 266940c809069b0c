// The settings of one run, as the command line or the control file gives
// them: where the old and new returns are, which returns, the conversion
// level, batch and labels mode, the text attribute and the label layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/screen.h"
#include "labels/labels.h"
#include "returns/conversion_tables.h"

namespace rollfwd {

// Field sizes, the terminating NUL included. Text that does not fit its
// field ends the run with the usage text; nothing is ever cut to fit.
constexpr size_t kPathFieldSize = 70;   // returns paths, file pattern, file name
constexpr size_t kShortFieldSize = 40;  // control file, return program, labels output
// Longest control file line, line feed and carriage returns not counted.
constexpr size_t kControlLineLength = 199;

struct RunSettings {
  char oldReturnsPath[kPathFieldSize] = {};  // defaults to the current directory
  char oldPattern[kPathFieldSize] = "*.R92";
  char newReturnsPath[kPathFieldSize] = {};  // defaults to the current directory
  char newFileName[kPathFieldSize] = {};     // empty: each return keeps its name
  // The usage text calls -1 the default; the run starts with '2' all the same.
  ConversionLevel conversionLevel = '2';
  bool batch = false;  // -Y: started by the main tax program, hand back at the end
  char controlFilePath[kShortFieldSize] = {};
  // The folders and the control file as typed, before upper-casing (the
  // control file's folders as written; the current directory when no
  // folder is given): what messages and the report name them by.
  std::string givenOldPath, givenNewPath, givenControlFile;
  char returnProgramPath[kShortFieldSize] = {};
  // -Z: colours the clearing of a batch run's screen and what is drawn before
  // the first message (every message sets the console back to 7).
  uint8_t textAttribute = kDefaultAttribute;
  bool labels = false;  // control line 2 chose label printing
  char labelsOutputName[kShortFieldSize] = "LPT1";
  LabelLayout layout;  // brought into range once the settings are read
};

}  // namespace rollfwd
