#include "run/conversion_work.h"

#include <cstring>

#include "returns/convert_return.h"

namespace rollfwd {

// The temporary name adds a period and changes the extension to ".TMP" (or
// adds it), so it is at most five characters longer than the new path.
static_assert(kComposedPathSize + 5 <= kTemporaryPathSize);

int ConversionWork::convertReturn(RunState& run, const char* oldPath, const char* newPath) {
  ConversionContext context{fs_,     console_, run.lineIndex,           run.buffer,         directory_,
                            lists_,  sums_,    run.settings.conversionLevel, run.settings.batch};
  return rollfwd::convertReturn(context, oldPath, newPath);
}

}  // namespace rollfwd
