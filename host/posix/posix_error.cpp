#include <cstring>

#include "host/status.h"

namespace rollfwd {

// The system's error numbers are errno values here.
Status systemFailure(int error) { return hostFailure(error); }

const char* systemReason(int error) { return std::strerror(error); }

}  // namespace rollfwd
