// The retfile command line: dump a return file as text or JSON, or build one
// from its text form (tools/return_text.h).
#pragma once

#include <ostream>
#include <string>

#include "host/file_system.h"
#include "returns/conversion_tables.h"

namespace rollfwd {

// Runs retfile with its arguments (argv[0] is the program name). Returns the
// exit status: 0 success, 1 failure, 2 a usage error.
int runRetfile(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// `retfile carry --summary FOLDER`: the folder held through `fs` and its
// returns listed through `search`, as the run does, so that a folder the run
// refuses is refused here with the run's words and status.
int carrySummary(FileSystem& fs, ReturnSearch& search, const std::string& folder, ConversionLevel level,
                 std::ostream& out, std::ostream& err);

}  // namespace rollfwd
