// The POSIX host's one way from the system's error number to a Status: the
// number is kept, and the program shows its own reason for it
// (strerror). Nothing else travels with it: the Status's words are the
// reason the program shows, so the call that failed stays out of it.
#pragma once

#include <cerrno>

#include "host/status.h"

namespace rollfwd {

// The Status for the errno value `error` (ENOSPC is kNoSpace, EEXIST
// kExists, and so on), the number kept.
Status posixError(int error);
// The Status for errno as the last call left it.
inline Status lastPosixError() { return posixError(errno); }

}  // namespace rollfwd
