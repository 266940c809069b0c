/*
 * Sorts errno values into the codes a run acts on, and later finds the words for a failure.
 */
#include "host/status.h"

#include <cerrno>
#include <cstring>

namespace rollfwd {

Status hostFailure(int error) {
  // Kept for any number not listed below, EIO or 0 included, so the result is never ok.
  StatusCode code = StatusCode::kIoError;
  switch (error) {
    case ENOENT:
    case ENOTDIR: code = StatusCode::kNotFound; break;
    case EEXIST: code = StatusCode::kExists; break;
    case EISDIR:
    case ENXIO: code = StatusCode::kNotAFile; break;
    case EACCES:
    case EPERM:
    case EROFS: code = StatusCode::kReadOnly; break;
    case ENOSPC: code = StatusCode::kNoSpace; break;
// Not every C library knows quotas (the Windows one does not).
#ifdef EDQUOT
    case EDQUOT: code = StatusCode::kNoSpace; break;
#endif
    default: break;
  }
  return Status{code, error, {}};
}

const char* hostReason(const Status& status) {
  // Words come before the number: a status that carries both shows only its message.
  if (!status.message.empty()) return status.message.c_str();
  if (status.errorNumber == 0) return "";
  // The two numberings overlap: 5 is access denied to Windows, but EIO as an errno value.
  return status.systemNumber ? systemReason(status.errorNumber) : std::strerror(status.errorNumber);
}

}  // namespace rollfwd
