#include "returns/convert_return.h"

#include <cstring>

#include "returns/byte_order.h"
#include "returns/record_format.h"
#include "returns/statement_forms.h"

namespace rollfwd {

namespace {

ConversionOutcome outcome(ConversionResult result, Status status = okStatus()) { return {result, status}; }

// True when the existing new file can be replaced. Opening it for update
// fails on a read-only file and changes nothing.
Status replaceable(FileSystem& fs, const char* newPath) {
  File existing;
  Status status = fs.open(newPath, OpenMode::kReadReturn, existing);
  return status.ok() ? existing.close() : status;
}

// Both passes over the opened old return, writing the new return's records.
// kNothingCarried when no form survives the pruning.
Status convertOpened(ConversionContext& context, File& in, File& out, bool& nothingCarried) {
  clearStatementLists(context.lists);
  if (Status status = copyHeader(context.buffer, in, out); !status.ok()) return status;
  long start = 0;
  if (Status status = in.tell(start); !status.ok()) return status;

  Status scanned = scanForms(in, context.buffer, context.index, context.directory, context.lists, context.observer);
  if (!scanned.ok()) return scanned;
  pruneForms(context.directory, context.level, context.observer);
  nothingCarried = context.directory.lastIndex < 0;
  if (nothingCarried) return okStatus();

  if (Status status = in.seek(start); !status.ok()) return status;
  PassContext pass{in,           out,          context.buffer, context.index,   context.directory,
                   context.lists, context.sums, context.level,  context.observer};
  if (Status status = convertRecords(pass); !status.ok()) return status;
  // At level '1' forms 4 and 38 are not carried, so the statement forms
  // would hang on nothing: they are left out.
  if (context.level != '1') {
    for (int list = 1; list <= 2; ++list) {
      const StatementList& rows = list == 1 ? context.lists.list1 : context.lists.list2;
      if (rows.rowCount == 0) continue;
      if (Status status = appendStatementForm(pass, list); !status.ok()) return status;
    }
  }
  return writeEndAndTrailer(out);
}

bool isDamage(const Status& status) {
  return status.code == StatusCode::kDamaged || status.code == StatusCode::kTooManyForms;
}

}  // namespace

Status copyHeader(RecordBuffer& buffer, File& oldReturn, File& newReturn) {
  size_t n = 0;
  if (Status status = readHeader(oldReturn, buffer, n); !status.ok()) return status;
  uint8_t* header = buffer.bytes.data();
  if (n < kHeaderRecordSize || header[kLengthFieldSize] != kHeaderType) return failure(StatusCode::kDamaged);
  std::memcpy(header + kCreatorStampOffset, kCreatorStamp, kCreatorStampSize);
  return writeRecord(newReturn, header, kHeaderRecordSize);
}

ConversionOutcome convertReturn(ConversionContext& context, const char* oldPath, const char* newPath) {
  FileSystem& fs = context.fs;
  emptyDirectory(context.directory);

  // Guard an existing new file, in batch runs too. Anything but an ordinary
  // file at that name (a folder, a FIFO, a device) is no return to replace,
  // and opening it could wait for ever: it is refused without the question.
  PathKind standing = fs.pathKind(newPath);
  if (standing == PathKind::kOther) {
    return outcome(ConversionResult::kNewNotOpened, failure(StatusCode::kNotAFile));
  }
  bool existed = standing == PathKind::kFile;
  if (existed && !context.reporter.mayReplace(newPath)) return outcome(ConversionResult::kSkipped);

  // The old file first, so that nothing is created for a return that
  // cannot be read.
  File in;
  if (Status status = fs.open(oldPath, OpenMode::kReadReturn, in); !status.ok()) {
    return outcome(ConversionResult::kOldNotOpened, status);
  }
  File out;
  Status created = existed ? replaceable(fs, newPath) : okStatus();
  // Gone while the question waited (or never seen whole): nothing to
  // replace, and the new return is written as a fresh one.
  if (created.code == StatusCode::kNotFound) created = okStatus();
  if (created.ok()) created = fs.createTemporary(newPath, in, out);
  if (!created.ok()) return outcome(ConversionResult::kNewNotOpened, created);

  context.reporter.converting(newPath);
  bool nothingCarried = false;
  Status converted = convertOpened(context, in, out, nothingCarried);
  if (converted.ok()) converted = in.close();
  if (isDamage(converted)) return outcome(ConversionResult::kOldDamaged, converted);
  if (!converted.ok()) return outcome(ConversionResult::kNewNotWritten, converted);

  if (nothingCarried) {
    if (Status removed = out.close(); !removed.ok()) return outcome(ConversionResult::kNewNotWritten, removed);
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
  Status committed = out.commit(newPath, existed);
  if (committed.code == StatusCode::kExists) {
    if (!context.reporter.mayReplace(newPath)) return outcome(ConversionResult::kSkipped);
    committed = out.commit(newPath, true);
  }
  if (!committed.ok()) return outcome(ConversionResult::kNewNotWritten, committed);
  return outcome(ConversionResult::kConverted);
}

}  // namespace rollfwd
