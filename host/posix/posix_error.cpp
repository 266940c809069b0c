/*
 * Turns an errno value into a Status or the system's text.
 */
#include "host/posix/posix_error.h"

#include <cstring>

namespace rollfwd {

Status posixError(int error) { return hostFailure(error); }

const char* systemReason(int error) { return std::strerror(error); }

}  // namespace rollfwd
