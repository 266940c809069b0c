// The outputs a run writes besides its new returns (the labels output and
// the reports) never land on a tax return or on the control file: writing
// one there would empty or grow a return, or go with the control file when
// it is removed.
#pragma once

#include "host/file_system.h"

namespace rollfwd {

constexpr char kOutputIsReturnReason[] = "it is a tax return";
constexpr char kOutputIsControlFileReason[] = "it is the control file";

// True when the last component of `path` is a tax return's name: it ends
// in .R92 or .R93 in any letter case, before trailing periods and blanks
// (which DOS and Windows drop) and in any part between colons (a drive,
// or a stream of the file on Windows).
bool namesTaxReturn(const char* path);

// Why the output named `path`, which `output` tells where it lands, may
// not be written; null when it may. `controlFile` is the batch run's
// control file, or null.
const char* outputRefusal(const char* path, const FileIdentity& output, const FileIdentity* controlFile);

}  // namespace rollfwd
