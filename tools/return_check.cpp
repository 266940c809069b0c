#include "tools/return_check.h"

#include <memory>

#include "console/console.h"
#include "testing/memory_file_system.h"
#include "returns/convert_return.h"
#include "tools/return_text.h"

namespace rollfwd {

namespace {

constexpr char kOld[] = "C:\\OLD\\CHECK.R92";
constexpr char kNew[] = "C:\\NEW\\CHECK.R93";

// Everything one conversion works in, held together so it can live on the
// heap rather than on the stack.
struct CheckWork {
  MemoryFileSystem fs;
  Console console;
  LineIndex index = buildLineIndex();
  RecordBuffer buffer;
  FormDirectory directory;
  StatementLists lists;
  RunningSums sums;
};

}  // namespace

int convertInMemory(const std::vector<uint8_t>& old, ConversionLevel level, std::vector<uint8_t>& converted) {
  auto work = std::make_unique<CheckWork>();
  work->fs.addDirectory("C:\\OLD");
  work->fs.addDirectory("C:\\NEW");
  work->fs.addFile(kOld, old);
  ConversionContext context{work->fs,    work->console, work->index, work->buffer, work->directory,
                            work->lists, work->sums,    level,       true};
  int status = convertReturn(context, kOld, kNew);
  converted = work->fs.pathExists(kNew) ? work->fs.fileData(kNew) : std::vector<uint8_t>{};
  return status;
}

ReturnVerdict checkReturn(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> converted;
  int status = convertInMemory(bytes, '2', converted);
  ReturnVerdict verdict;
  verdict.converts = status == kReturnConverted;
  if (!verdict.converts) {
    verdict.why = firstDamage(bytes);
    if (verdict.why.empty()) verdict.why = "refused by the converter (status " + std::to_string(status) + ")";
  }
  return verdict;
}

}  // namespace rollfwd
