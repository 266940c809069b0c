// How converting one return ended, and the status each ending gives the
// return: the run ends with that of its last, and `retfile carry` tells
// the same.
#pragma once

namespace rollfwd {

enum class ConversionResult {
  kConverted,        // the new return was written
  kNothingCarried,   // no form survived the level: no new return (one that stood there is gone)
  kSkipped,          // the existing new return was not to be replaced
  kNewNotOpened,     // the new return cannot be created, or something else stands at its name
  kOldNotOpened,     // the old return cannot be opened
  kOldDamaged,       // the old return's records cannot be framed, or it has too many forms
  kNewNotWritten,    // a read, write, positioning or removal failed on the way
  // Refused before any file is touched, by what the run asked for:
  kLevelRefused,     // a level other than 1 or 2
  kNameHoldsFolder,  // a later control line's name holds a folder or a drive
  kNameNotDos,       // the new name is none that DOS can hold
};

// 0 the return was converted (or no form survived), 7 the old return
// cannot be opened or is damaged, 8 the new return was not written
// (skipped at the question, not created, or failed on the way).
constexpr int kReturnConverted = 0;
constexpr int kOldReturnRefused = 7;
constexpr int kNewReturnNotWritten = 8;
inline int returnStatus(ConversionResult result) {
  switch (result) {
    case ConversionResult::kConverted:
    case ConversionResult::kNothingCarried: return kReturnConverted;
    case ConversionResult::kOldNotOpened:
    case ConversionResult::kOldDamaged: return kOldReturnRefused;
    default: return kNewReturnNotWritten;
  }
}

}  // namespace rollfwd
