// What went wrong, as one small value that every layer passes up unchanged:
// a code that the run turns into its messages and exit status, and the
// host's own error number where the failure came from the host, so that its
// reason ("No space left on device") can be shown as well, or its own words
// where no error number stands for them (a print spooler's).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace rollfwd {

enum class StatusCode : uint8_t {
  kOk,
  kNotFound,    // no such file or folder
  kNotAFile,    // a folder, a FIFO or a device where a file was wanted
  kExists,      // a name that was to be new is taken
  kReadOnly,    // no write permission, or the host refused the access
  kNoSpace,     // the disk or the quota is full
  kIoError,     // any other failure of the host
  kDamaged,     // a return file whose records cannot be framed
  kTooManyForms,
};

struct Status {
  StatusCode code = StatusCode::kOk;
  // The host's error number behind the failure, 0 for none: an errno
  // value, or, with systemNumber, the system interface's own number
  // (GetLastError on Windows; a host whose system numbers are errno values
  // never sets it).
  int errorNumber = 0;
  std::string message;  // the host's own reason, when it gave words instead
  bool systemNumber = false;

  bool ok() const { return code == StatusCode::kOk; }
};

inline Status okStatus() { return Status{}; }
inline Status failure(StatusCode code) { return Status{code, 0, {}}; }
// The code for a host error number, with the number kept.
Status hostFailure(int error);
// A failure the host explained in its own words.
inline Status hostFailure(StatusCode code, std::string message) { return Status{code, 0, std::move(message)}; }
// The system's reason for an error number of the system interface itself
// (a Status with systemNumber); each host defines it
// (host/posix/posix_error.cpp, host/windows/windows_error.cpp).
const char* systemReason(int error);
// The host's reason for a failure ("Permission denied"); empty when the
// failure did not come from the host.
const char* hostReason(const Status& status);

}  // namespace rollfwd
