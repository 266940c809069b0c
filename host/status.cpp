#include "host/status.h"

#include <cerrno>
#include <cstring>

namespace rollfwd {

Status hostFailure(int error) {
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
    case ENOSPC:
    case EDQUOT: code = StatusCode::kNoSpace; break;
    default: break;
  }
  return Status{code, error, {}};
}

const char* hostReason(const Status& status) {
  if (!status.message.empty()) return status.message.c_str();
  return status.hostError != 0 ? std::strerror(status.hostError) : "";
}

}  // namespace rollfwd
