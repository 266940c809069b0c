// The retfile command line: dump a return file as text or JSON, or build one
// from its text form (tools/return_text.h).
#pragma once

#include <ostream>

namespace rollfwd {

// Runs retfile with its arguments (argv[0] is the program name). Returns the
// exit status: 0 success, 1 failure, 2 a usage error.
int runRetfile(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace rollfwd
