/*
 * Judges return files held in memory. convertInMemory runs the converter over a byte vector and
 * sorts its status into an outcome; checkReturn turns that outcome into a verdict and asks
 * firstDamage for a reason when the return is refused. A new-year return is walked record by
 * record instead, counting forms and data records. The two read functions fetch bytes through the
 * host in the shape these checks take.
 */
#include "tools/return_check.h"

#include <memory>

#include "returns/record_format.h"
#include "returns/records.h"

#include "returns/convert_return.h"
#include "tools/return_text.h"

namespace rollfwd {

namespace {

// Everything one conversion works in, held together so it can live on the
// heap rather than on the stack.
struct CheckWork {
  LineIndex index = buildLineIndex();
  FormDirectory directory;
  StatementLists lists;
  RunningSums sums;
  ByteBuffer converted;
};

}  // namespace

ConversionResult convertInMemory(const std::vector<uint8_t>& old, ConversionLevel level,
                                 std::vector<uint8_t>& converted, CarryObserver* observer) {
  auto work = std::make_unique<CheckWork>();
  ConversionContext context{work->index, work->directory, work->lists, work->sums, level, observer};
  bool nothingCarried = false;
  Status status = convertReturnBytes(context, old.data(), old.size(), work->converted, nothingCarried);
  // Cleared before the status is looked at, so a refusal leaves the caller with no stale bytes.
  converted.clear();
  // These two codes put the blame on the old return; other failures count as a new return not
  // written.
  if (status.code == StatusCode::kDamaged || status.code == StatusCode::kTooManyForms) {
    return ConversionResult::kOldDamaged;
  }
  if (!status.ok()) return ConversionResult::kNewNotWritten;
  if (nothingCarried) return ConversionResult::kNothingCarried;
  converted.assign(work->converted.data(), work->converted.data() + work->converted.size());
  return ConversionResult::kConverted;
}

ReturnVerdict checkReturn(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> converted;
  ConversionResult result = convertInMemory(bytes, '2', converted);
  ReturnVerdict verdict;
  verdict.converts = result == ConversionResult::kConverted || result == ConversionResult::kNothingCarried;
  if (!verdict.converts) {
    verdict.why = firstDamage(bytes);
    // The converter can refuse bytes in which firstDamage finds nothing, so the outcome number
    // keeps `why` from being empty.
    if (verdict.why.empty()) verdict.why = "refused by the converter (outcome " + std::to_string(static_cast<int>(result)) + ")";
  }
  return verdict;
}

NewReturnFacts checkNewReturn(const std::vector<uint8_t>& bytes) {
  NewReturnFacts facts;
  facts.why = firstDamage(bytes);
  // The counts stay 0 for a damaged return.
  if (!facts.why.empty()) return facts;
  FramedRecord framed;
  // The walk starts behind the header and stops at the end record, so trailer bytes are not taken
  // for records.
  for (size_t at = kHeaderRecordSize; frameRecord(bytes.data(), bytes.size(), at, framed) && framed.type != kEndType;
       at += framed.length) {
    if (framed.type == kFormType) ++facts.forms;
    if (framed.type == kDataType) ++facts.dataRecords;
  }
  return facts;
}

bool isNewYearName(const std::string& path) {
  const size_t n = path.size();
  return n >= 4 && path[n - 4] == '.' && (path[n - 3] == 'R' || path[n - 3] == 'r') && path[n - 2] == '9' &&
         path[n - 1] == '3';
}

OldReturnBytes readReturnFile(FileSystem& fs, const std::string& path, OpenMode mode) {
  OldReturnBytes old;
  ByteBuffer bytes;
  FileFacts facts;
  old.status = fs.readFile(path.c_str(), mode, bytes, facts);
  old.opened = facts.opened;
  if (old.status.ok()) old.bytes.assign(bytes.data(), bytes.data() + bytes.size());
  return old;
}

OldReturnBytes readOldReturn(FileSystem& fs, const std::string& path) {
  return readReturnFile(fs, path, OpenMode::kReadReturn);
}

}  // namespace rollfwd
