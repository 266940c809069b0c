// Whether rollfwd converts a return file or refuses it as damaged, for
// `retfile check` and `retfile dump`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "host/status.h"
#include "returns/carry_summary.h"
#include "returns/conversion_tables.h"
#include "returns/convert_return.h"

namespace rollfwd {

// Converts the bytes of an old return in memory, as a run at `level` does,
// and gives how it ended and the new return's bytes (none when nothing was
// written); `observer`, when given, hears every decision.
ConversionResult convertInMemory(const std::vector<uint8_t>& old, ConversionLevel level,
                                 std::vector<uint8_t>& converted, CarryObserver* observer = nullptr);

struct ReturnVerdict {
  bool converts = false;
  std::string why;  // when refused: the record and offset, and what is wrong
};

// Converts the bytes in memory as a run at level 2 does, so the verdict is
// the converter's own; the reason comes from the readers' rules.
ReturnVerdict checkReturn(const std::vector<uint8_t>& bytes);

// What a new-year return holds, for `retfile check` of one: it is not
// converted again, only framed.
struct NewReturnFacts {
  std::string why;  // when damaged: the record and offset, and what is wrong
  int forms = 0;
  int dataRecords = 0;
};
NewReturnFacts checkNewReturn(const std::vector<uint8_t>& bytes);

// Whether `path` names a new-year return: the run names them NAME.R93, in
// any letter case.
bool isNewYearName(const std::string& path);

// A return file read whole through the host.
struct OldReturnBytes {
  // False when the open failed: for an old return the run refuses it there,
  // with status 7 ("Cannot open 1992 tax return:").
  bool opened = false;
  Status status;  // the failure of the open or of a read
  std::vector<uint8_t> bytes;
};

// Reads the file at `path` (a host path, or a DOS-shaped one) whole through
// `fs`, opened as `mode` opens it: only an ordinary file is opened, without
// waiting, so that a FIFO or a device at the path is refused rather than
// waited on, and every failure keeps the host's reason.
OldReturnBytes readReturnFile(FileSystem& fs, const std::string& path, OpenMode mode);

// Reads `path` the way the run opens an old return (kReadReturn), so that a
// return the run refuses at its open (one marked read-only, anything but an
// ordinary file, one that cannot be opened) is refused here too, with the
// same reason.
OldReturnBytes readOldReturn(FileSystem& fs, const std::string& path);

}  // namespace rollfwd
