// The Windows host's one way from the system's error number to a Status.
// The number is GetLastError's, or the one a native call gives in its place
// (windows_nt_files.h); the Status keeps it with systemNumber set, and the
// code the run turns into its messages and exit statuses. The system's
// words for it (systemReason) are looked up only when a message shows them.
// Which file or step failed is not carried: the run names that in its
// message. A failure whose reason needs more than the system's words (the
// printer it was) carries them as its message, as the context of the
// reason.
#pragma once

#include <string>

#include "host/status.h"

namespace rollfwd {

// The Status for the system's error number `error`.
Status windowsError(unsigned long error);
// The same for the error the last failed call left (GetLastError).
Status lastWindowsError();
// With `context` before the system's words: the message is
// "<context>: <the system's reason>".
Status windowsError(const std::string& context, unsigned long error);
// Whether `error` means that nothing stands there: no file, no folder, no
// drive or no medium in it.
bool isMissingError(unsigned long error);

}  // namespace rollfwd
