#include "returns/convert_return.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "returns/byte_order.h"
#include "returns/record_format.h"
#include "returns/return_damage.h"
#include "returns/statement_forms.h"
#include "returns/statement_list.h"

namespace rollfwd {

namespace {

ReturnOutcome outcome(ConversionResult result, Status status = okStatus()) {
  ReturnOutcome made;
  made.result = result;
  made.status = std::move(status);
  return made;
}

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

ReturnOutcome convertWhole(FileSystem& fs, ConversionReporter& reporter, ConversionContext& context,
                           ReturnBytes& bytes, const char* oldPath, const char* newPath, bool groupCommit);

}  // namespace

ReturnOutcome convertReturn(FileSystem& fs, ConversionReporter& reporter, ReturnConverter& converter,
                            const char* oldPath, const char* newPath, bool groupCommit) {
  if (converter.counting) converter.counter.clear();
  ConversionContext context = converter.context();
  ReturnBytes& bytes = converter.bytes;
  ReturnOutcome converted = convertWhole(fs, reporter, context, bytes, oldPath, newPath, groupCommit);
  if (converter.counting) converted.counts = converter.counter.counts();
  bytes.oldReturn.clearRoomAbove(kRoomKeptForReturns);
  bytes.newReturn.clearRoomAbove(kRoomKeptForReturns);
  return converted;
}

namespace {

// Gives the new return its name: a fresh one never replaces anything, and
// a return that took its name meanwhile (another run, another desk on a
// shared folder) is asked about as any existing one, and replaced only
// with the user's yes; a replacement replaces only the file its question
// saw, and one found in its place is asked about again. What was asked
// about and then became no file, or read-only, is refused as it would have
// been before the question.
ReturnOutcome nameNewReturn(FileSystem& fs, ConversionReporter& reporter, NewReturn& out, const char* newPath,
                            const uint8_t* data, size_t size, bool replace, StandingFile asked) {
  Status committed = replace ? out.commitOver(newPath, data, size, asked) : out.commit(newPath, data, size, false);
  // Each round asks a question or finds the name free: a name that comes
  // and goes for ever is given up.
  for (int round = 0; committed.code == StatusCode::kExists && round < 100; ++round) {
    PathKind standing = fs.standingFile(newPath, asked);
    if (standing == PathKind::kOther) return outcome(ConversionResult::kNewNotOpened, failure(StatusCode::kNotAFile));
    if (standing == PathKind::kAbsent) {
      committed = out.commit(newPath, data, size, false);
      continue;
    }
    if (!reporter.mayReplace(newPath)) return outcome(ConversionResult::kSkipped);
    committed = out.commitOver(newPath, data, size, asked);
    if (committed.code == StatusCode::kNotAFile || committed.code == StatusCode::kReadOnly) {
      return outcome(ConversionResult::kNewNotOpened, committed);
    }
  }
  if (replace && (committed.code == StatusCode::kNotAFile || committed.code == StatusCode::kReadOnly)) {
    return outcome(ConversionResult::kNewNotOpened, committed);
  }
  if (!committed.ok()) return outcome(ConversionResult::kNewNotWritten, committed);
  return outcome(ConversionResult::kConverted);
}

ReturnOutcome convertWhole(FileSystem& fs, ConversionReporter& reporter, ConversionContext& context,
                           ReturnBytes& bytes, const char* oldPath, const char* newPath, bool groupCommit) {
  emptyDirectory(context.directory);

  // Guard an existing new file, in batch runs too. Anything but an ordinary
  // file at that name (a folder, a FIFO, a device) is no return to replace,
  // and opening it could wait for ever: it is refused without the question.
  // What the question sees is what the commit must find there.
  StandingFile asked;
  PathKind standing = fs.standingFile(newPath, asked);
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
    ReturnOutcome damaged = outcome(ConversionResult::kOldDamaged, converted);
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
  // Every new return waits for the disk before it takes its name, so that
  // a power cut never leaves an empty or partial file under a return's
  // name. In a group commit it is written now and waits, unnamed, with
  // others: one wait for the disk makes them all durable.
  const uint8_t* data = bytes.newReturn.data();
  const size_t size = bytes.newReturn.size();
  if (groupCommit && out->joinsGroupCommit()) {
    if (Status written = out->write(data, size); !written.ok()) {
      return outcome(ConversionResult::kNewNotWritten, written);
    }
    ReturnOutcome waiting = outcome(ConversionResult::kConverted);
    waiting.unnamed = UnnamedReturn{std::move(out), newPath, existed, asked};
    return waiting;
  }
  return nameNewReturn(fs, reporter, *out, newPath, data, size, existed, asked);
}

}  // namespace

ReturnOutcome nameWrittenReturn(FileSystem& fs, ConversionReporter& reporter, UnnamedReturn& written,
                                const Status& durable) {
  std::unique_ptr<NewReturn> out = std::move(written.file);
  if (out == nullptr) return outcome(ConversionResult::kConverted);
  // Data that may not be on the disk takes no name.
  if (!durable.ok()) return outcome(ConversionResult::kNewNotWritten, durable);
  return nameNewReturn(fs, reporter, *out, written.newPath.c_str(), nullptr, 0, written.replace, written.asked);
}

}  // namespace rollfwd
