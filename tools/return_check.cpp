#include "tools/return_check.h"

#include <memory>

#include "testing/memory_file_system.h"
#include "returns/convert_return.h"
#include "tools/return_text.h"

namespace rollfwd {

namespace {

constexpr char kOld[] = "C:\\OLD\\CHECK.R92";
constexpr char kNew[] = "C:\\NEW\\CHECK.R93";

// Everything one conversion works in, held together so it can live on the
// heap rather than on the stack.
struct CheckWork : ConversionReporter {
  bool mayReplace(const char*) override { return true; }
  void converting(const char*) override {}
  MemoryFileSystem fs;
  LineIndex index = buildLineIndex();
  RecordBuffer buffer;
  FormDirectory directory;
  StatementLists lists;
  RunningSums sums;
};

}  // namespace

ConversionResult convertInMemory(const std::vector<uint8_t>& old, ConversionLevel level,
                                 std::vector<uint8_t>& converted, CarryObserver* observer) {
  auto work = std::make_unique<CheckWork>();
  work->fs.addDirectory("C:\\OLD");
  work->fs.addDirectory("C:\\NEW");
  work->fs.addFile(kOld, old);
  ConversionContext context{work->fs,    *work,      work->index, work->buffer, work->directory,
                            work->lists, work->sums, level,       observer};
  ConversionOutcome outcome = convertReturn(context, kOld, kNew);
  converted = work->fs.hasFile(kNew) ? work->fs.fileData(kNew) : std::vector<uint8_t>{};
  return outcome.result;
}

ReturnVerdict checkReturn(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> converted;
  ConversionResult result = convertInMemory(bytes, '2', converted);
  ReturnVerdict verdict;
  verdict.converts = result == ConversionResult::kConverted || result == ConversionResult::kNothingCarried;
  if (!verdict.converts) {
    verdict.why = firstDamage(bytes);
    if (verdict.why.empty()) verdict.why = "refused by the converter (outcome " + std::to_string(static_cast<int>(result)) + ")";
  }
  return verdict;
}

OldReturnBytes readOldReturn(FileSystem& fs, const std::string& path) {
  OldReturnBytes old;
  File file;
  old.status = fs.open(path.c_str(), OpenMode::kReadReturn, file);
  if (!old.status.ok()) return old;
  old.opened = true;
  uint8_t chunk[4096];
  size_t count = 0;
  do {
    old.status = file.read(chunk, sizeof chunk, count);
    if (!old.status.ok()) return old;
    old.bytes.insert(old.bytes.end(), chunk, chunk + count);
  } while (count == sizeof chunk);
  old.status = file.close();
  return old;
}

std::string reasonOf(const Status& status) {
  const char* reason = hostReason(status);
  if (reason[0] != '\0') return reason;
  return status.code == StatusCode::kNotAFile ? "not an ordinary file" : "refused by the host";
}

}  // namespace rollfwd
