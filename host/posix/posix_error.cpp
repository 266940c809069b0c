#include "host/posix/posix_error.h"

#include <cstring>

namespace rollfwd {

Status posixError(int error) { return hostFailure(error); }

// The system's error numbers are errno values here.
Status systemFailure(int error) { return posixError(error); }

const char* systemReason(int error) { return std::strerror(error); }

}  // namespace rollfwd
