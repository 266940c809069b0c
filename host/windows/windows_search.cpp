#include "host/windows/windows_search.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "host/cp437.h"
#include "host/dos_names.h"
#include "host/windows/windows_calls.h"
#include "host/windows/windows_error.h"
#include "host/windows/windows_paths.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

// An 8.3 name in its shape alone: one to eight characters, then at most one
// period and three more.
bool hasDosShape(const std::string& name) {
  const size_t period = name.find('.');
  const size_t base = period == std::string::npos ? name.size() : period;
  if (base == 0 || base > 8) return false;
  if (period == std::string::npos) return true;
  const std::string extension = name.substr(period + 1);
  return extension.size() <= 3 && extension.find('.') == std::string::npos;
}

}  // namespace

Status WindowsSearch::findFirst(const char* pattern, char (&name)[kFileNameSize]) {
  matches_.clear();
  passedOver_.clear();
  nextMatch_ = 0;
  // The folder part keeps its separator ("C:\TAX\", "A:"); the entries of
  // the folder are all listed and matched here, so that the system's own
  // matching (which knows short aliases) has no say.
  const std::string folder = folderOf(pattern);
  const DosPattern fields = splitDosPattern(pattern + folder.size());
  std::wstring listing = wideFromCp437(folder.c_str()) + L"*";
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(listing.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
    search = FindFirstFileExW(listing.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  }
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return isMissingError(error) ? failure(StatusCode::kNotFound) : windowsError(error);
  }
  constexpr DWORD kNotOrdinary =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
  std::string found;
  DWORD error = ERROR_NO_MORE_FILES;
  for (;;) {
    if ((entry.dwFileAttributes & kNotOrdinary) != 0) {
      // Not a return.
    } else if (cp437FromWide(entry.cFileName, found)) {
      if (found.size() < kFileNameSize && fitsDosName(found.c_str()) && matchesDosPattern(fields, found.c_str())) {
        std::array<char, kFileNameSize>& match = matches_.emplace_back();
        match.fill('\0');
        std::memcpy(match.data(), found.c_str(), found.size());
      }
    } else if (const std::string spelt = cp437WithQuestionMarks(entry.cFileName); hasDosShape(spelt)) {
      // A DOS name but for a character code page 437 lacks: told. Such a
      // character matches only a wildcard of the pattern.
      std::string matched = spelt;
      for (char& c : matched) {
        if (c == '?') c = '\x7F';
      }
      if (matchesDosPattern(fields, matched.c_str())) passedOver_.push_back(spelt);
    }
    if (!windowsCalls().findNextFile(search, &entry)) {
      error = GetLastError();
      break;
    }
  }
  FindClose(search);
  // A listing cut short is never taken for the whole.
  if (error != ERROR_NO_MORE_FILES) {
    matches_.clear();
    return windowsError(error);
  }
  std::sort(matches_.begin(), matches_.end(),
            [](const auto& a, const auto& b) { return dosNameLess(a.data(), b.data()); });
  return findNext(name);
}

Status WindowsSearch::findNext(char (&name)[kFileNameSize]) {
  if (nextMatch_ >= matches_.size()) return failure(StatusCode::kNotFound);
  std::memcpy(name, matches_[nextMatch_++].data(), kFileNameSize);
  return okStatus();
}

}  // namespace rollfwd
