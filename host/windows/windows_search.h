// The search for returns on Windows: ordinary files (not folders, not
// hidden or system files) whose own names are 8.3 names matching the DOS
// pattern, in the order of their upper-cased names. A long name and the
// short alias Windows gives it are both passed over. The folder is listed
// whole and matched here, so that the system's own matching (which knows
// short aliases) has no say; a listing that breaks off is never taken for
// the whole folder.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "host/status.h"

namespace rollfwd {

class WindowsSearch {
 public:
  // A search started anew forgets the one before.
  Status findFirst(const char* pattern, char (&name)[kFileNameSize]);
  Status findNext(char (&name)[kFileNameSize]);
  // Matches whose names code page 437 cannot spell (ŁUK.R92 as ?UK.R92).
  const std::vector<std::string>& namesPassedOver() const { return passedOver_; }

 private:
  std::vector<std::array<char, kFileNameSize>> matches_;
  size_t nextMatch_ = 0;
  std::vector<std::string> passedOver_;
};

}  // namespace rollfwd
