// The system's error numbers on Windows are those of GetLastError: each is
// given the code the run turns into its messages and statuses, and its
// reason is the system's own message, in code page 437 like every text the
// program shows.
#include "host/windows/windows_error.h"

#include <windows.h>

#include <array>
#include <cstdio>
#include <string>

#include "host/status.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {
// Not named by every set of Windows headers.
constexpr DWORD kDiskQuotaExceeded = 1295;
}  // namespace

Status windowsError(unsigned long error) {
  StatusCode code = StatusCode::kIoError;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:  // a drive without a medium, as A: most days
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: code = StatusCode::kNotFound; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: code = StatusCode::kExists; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD: code = StatusCode::kReadOnly; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded: code = StatusCode::kNoSpace; break;
    default: break;
  }
  return Status{code, static_cast<int>(error), {}, true};
}

Status lastWindowsError() { return windowsError(GetLastError()); }

Status windowsError(const std::string& context, unsigned long error) {
  Status status = windowsError(error);
  status.message = context + ": " + systemReason(status.errorNumber);
  return status;
}

bool isMissingError(unsigned long error) { return windowsError(error).code == StatusCode::kNotFound; }

const char* systemReason(int error) {
  // A few reasons may be shown in one message: each call has its own room
  // until the ring comes round.
  static std::array<std::string, 4> reasons;
  static size_t next = 0;
  std::string& reason = reasons[next];
  next = (next + 1) % reasons.size();
  wchar_t* message = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&message), 0,
                                nullptr);
  bool known = length != 0 && cp437FromWide(message, reason);
  if (message != nullptr) LocalFree(message);
  // The system's sentences end with a period and a line end; the program
  // shows a reason after a colon, as a phrase.
  while (known && !reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                                      reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (!known || reason.empty()) {
    char number[32];
    std::snprintf(number, sizeof number, "Windows error %d", error);
    reason = number;
  }
  return reason.c_str();
}

}  // namespace rollfwd
