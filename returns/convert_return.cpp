#include "returns/convert_return.h"

#include <cerrno>
#include <cstring>

#include "returns/byte_order.h"
#include "returns/record_format.h"
#include "returns/return_damage.h"
#include "returns/statement_forms.h"
#include "returns/statement_list.h"

namespace rollfwd {

namespace {

ConversionOutcome outcome(ConversionResult result, Status status = okStatus()) { return {result, status, {}}; }

bool isDamage(const Status& status) {
  return status.code == StatusCode::kDamaged || status.code == StatusCode::kTooManyForms;
}

}  // namespace

Status convertReturnBytes(ConversionContext& context, const uint8_t* old, size_t size, ByteBuffer& out,
                          bool& nothingCarried) {
  nothingCarried = false;
  emptyDirectory(context.directory);
  clearStatementLists(context.lists);
  // The header, stamped: every byte as read but the creator's.
  if (size < kHeaderRecordSize || old[kLengthFieldSize] != kHeaderType) return failure(StatusCode::kDamaged);
  uint8_t* header = out.extend(kHeaderRecordSize);
  std::memcpy(header, old, kHeaderRecordSize);
  std::memcpy(header + kCreatorStampOffset, kCreatorStamp, kCreatorStampSize);

  FormRuns runs;
  RecordReader scanned(old, size, kHeaderRecordSize);
  Status status = scanForms(scanned, context.index, context.directory, context.lists, runs, context.observer);
  if (!status.ok()) return status;
  pruneForms(context.directory, context.level, context.observer);
  nothingCarried = context.directory.lastIndex < 0;
  if (nothingCarried) return okStatus();

  if (status = convertRecords(context, old, size, runs, out); !status.ok()) return status;
  if (levelCarriesStatements(context.level)) {
    if (context.lists.list1.rowCount > 0) appendStatementForm(context, 1, out);
    if (context.lists.list2.rowCount > 0) appendStatementForm(context, 2, out);
  }
  appendEndAndTrailer(out);
  return okStatus();
}

namespace {

// The room that the bytes of ordinary returns fit in many times over.
constexpr size_t kRoomKeptForReturns = 1 << 20;

// The most that converting `size` old bytes writes: no record grows, and
// besides the old records come the header, each form's link lines, the
// two statement forms and the end with the trailer.
constexpr size_t kRoomBeyondOldRecords =
    kHeaderRecordSize + kDirectoryCapacity * (kFormRecordSize + 2 * kMaxWrittenDataRecordSize) + kAmountEnd +
    2 * (kFormRecordSize + kMaxStatementRows * kStatementRowRecordSize) + kEndRecordSize + kNewTrailerSize;
size_t newReturnRoom(size_t size) { return size + kRoomBeyondOldRecords; }

ConversionOutcome convertWhole(FileSystem& fs, ConversionReporter& reporter, ConversionContext& context,
                               ReturnBytes& bytes, const char* oldPath, const char* newPath);

}  // namespace

ConversionOutcome convertReturn(FileSystem& fs, ConversionReporter& reporter, ConversionContext& context,
                                ReturnBytes& bytes, const char* oldPath, const char* newPath) {
  ConversionOutcome converted = convertWhole(fs, reporter, context, bytes, oldPath, newPath);
  bytes.oldReturn.clearRoomAbove(kRoomKeptForReturns);
  bytes.newReturn.clearRoomAbove(kRoomKeptForReturns);
  return converted;
}

namespace {

ConversionOutcome convertWhole(FileSystem& fs, ConversionReporter& reporter, ConversionContext& context,
                               ReturnBytes& bytes, const char* oldPath, const char* newPath) {
  emptyDirectory(context.directory);

  // Guard an existing new file, in batch runs too. Anything but an ordinary
  // file at that name (a folder, a FIFO, a device) is no return to replace,
  // and opening it could wait for ever: it is refused without the question.
  PathKind standing = fs.pathKind(newPath);
  if (standing == PathKind::kOther) {
    return outcome(ConversionResult::kNewNotOpened, failure(StatusCode::kNotAFile));
  }
  bool existed = standing == PathKind::kFile;
  if (existed && !reporter.mayReplace(newPath)) return outcome(ConversionResult::kSkipped);

  // The old file first, so that nothing is created for a return that
  // cannot be read. One that opened but could not be read to its end is
  // the new return's failure, as it always was: it could not be written.
  FileFacts facts;
  Status read = fs.readFile(oldPath, OpenMode::kReadReturn, bytes.oldReturn, facts);
  if (!read.ok() && !facts.opened) return outcome(ConversionResult::kOldNotOpened, read);
  // The room the new return may take, before anything is created for it:
  // an old return whose conversion cannot be given the memory is one that
  // cannot be opened.
  bytes.newReturn.clear();
  if (read.ok() && !bytes.newReturn.reserve(newReturnRoom(bytes.oldReturn.size()))) {
    return outcome(ConversionResult::kOldNotOpened, hostFailure(ENOMEM));
  }

  // A new return that stands there must be one that may be replaced; one
  // gone while the question waited (or never seen whole) leaves nothing to
  // replace, and the new return is written as a fresh one.
  Status created = okStatus();
  if (existed) {
    FileFacts replaced;
    created = fs.readFile(newPath, OpenMode::kCheckReturn, bytes.newReturn, replaced);
    if (created.code == StatusCode::kNotFound) created = okStatus();
  }
  std::unique_ptr<NewReturn> out;
  if (created.ok()) created = fs.createNewReturn(newPath, facts, out);
  if (!created.ok()) return outcome(ConversionResult::kNewNotOpened, created);

  reporter.converting(newPath);
  if (!read.ok()) return outcome(ConversionResult::kNewNotWritten, read);
  bytes.newReturn.clear();
  bool nothingCarried = false;
  Status converted =
      convertReturnBytes(context, bytes.oldReturn.data(), bytes.oldReturn.size(), bytes.newReturn, nothingCarried);
  if (isDamage(converted)) {
    ConversionOutcome damaged = outcome(ConversionResult::kOldDamaged, converted);
    if (context.observer != nullptr) damaged.damage = firstDamage(bytes.oldReturn.data(), bytes.oldReturn.size());
    return damaged;
  }
  if (!converted.ok()) return outcome(ConversionResult::kNewNotWritten, converted);

  if (nothingCarried) {
    if (Status removed = out->discard(); !removed.ok()) return outcome(ConversionResult::kNewNotWritten, removed);
    // Nothing survived: a confirmed existing new file goes as well.
    if (existed) {
      if (Status removed = fs.remove(newPath); !removed.ok()) {
        return outcome(ConversionResult::kNewNotWritten, removed);
      }
    }
    return outcome(ConversionResult::kNothingCarried);
  }
  // Only a replacement waits for the disk: a fresh return can be made again
  // from the old one after a power loss, a replaced one could not. A fresh
  // return never replaces anything: a return that took its name meanwhile
  // (another run, another desk on a shared folder) is asked about as any
  // existing one, and replaced only with the user's yes.
  const uint8_t* data = bytes.newReturn.data();
  const size_t size = bytes.newReturn.size();
  Status committed = out->commit(newPath, data, size, existed);
  if (committed.code == StatusCode::kExists) {
    if (!reporter.mayReplace(newPath)) return outcome(ConversionResult::kSkipped);
    committed = out->commit(newPath, data, size, true);
  }
  if (!committed.ok()) return outcome(ConversionResult::kNewNotWritten, committed);
  return outcome(ConversionResult::kConverted);
}

}  // namespace

}  // namespace rollfwd
