/*
 * Hands out one shared table, so a replaced entry reaches every caller.
 */
#include "host/windows/windows_calls.h"

namespace rollfwd {

WindowsCalls& windowsCalls() {
  static WindowsCalls calls;
  return calls;
}

}  // namespace rollfwd
