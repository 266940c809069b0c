// The standard descriptors 0, 1 and 2 as the program needs them. A program
// started with one of them closed (`2>&-`, a careless service manager)
// would hand its number to the next file it opens: an old return, a new
// return's temporary file, a folder. The log (descriptor 2) would then be
// written into that file, and keys read from it.
#pragma once

namespace rollfwd {

// Opens each of descriptors 0, 1 and 2 that is closed onto /dev/null: 0 for
// reading, 1 and 2 for writing, so that reads find the end of input and
// writes go nowhere. Open ones are left as they are. Call first thing in
// main, before anything else is opened. Without a /dev/null the closed
// number is held by the root folder opened read-only, on which every read
// and write fails.
void openStandardStreams();

}  // namespace rollfwd
