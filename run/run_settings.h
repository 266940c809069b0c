// The settings of one run, as the command line or the control file gives
// them: where the old and new returns are, which returns, the conversion
// level, batch and labels mode, the text attribute and the label layout.
#pragma once

#include <cstddef>
#include <cstdint>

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
  char returnProgramPath[kShortFieldSize] = {};
  // -Z: colours the clearing of a batch run's screen and what is drawn before
  // the first message (every message sets the console back to 7).
  uint8_t textAttribute = kDefaultAttribute;
  bool labels = false;  // control line 2 chose label printing
  char labelsOutputName[kShortFieldSize] = "LPT1";
  // The paths above that name what the user chose, as the user spelled
  // them: the command line is upper-cased, and the host finds an entry
  // spelled as typed before its letter-case twins. The control file's
  // lines and the labels output keep their spelling where they stand.
  struct TypedPaths {
    char oldReturnsPath[kPathFieldSize] = {};
    char newReturnsPath[kPathFieldSize] = {};
    char controlFilePath[kShortFieldSize] = {};
    char returnProgramPath[kShortFieldSize] = {};
  } typed;
  LabelLayout layout;  // brought into range once the settings are read
};

// The path to hand the host for a folder: the user's spelling when it was
// kept, the field itself otherwise (a default, or a control line). The
// control file and the return program come only from -X and -Y, whose
// spelling is always kept.
inline const char* typedPath(const char* typed, const char* path) { return typed[0] != '\0' ? typed : path; }

}  // namespace rollfwd
