#include "returns/convert_return.h"

#include <cstring>

#include "returns/byte_order.h"
#include "returns/record_format.h"
#include "returns/statement_forms.h"

namespace rollfwd {

namespace {

constexpr char kOverwriteTitle[] = "A 1993 tax return already exists named:";
constexpr char kOverwriteBody2[] = "Press Y to RE-CONVERT and write over the existing file.";
constexpr char kOverwriteBody3[] = "Press any other key to skip this tax return.";
constexpr char kSkipTitle[] = "Skipping:";
constexpr char kConvertingTitle[] = "Converting:";
constexpr char kConvertingMessage[] = "Converting...";
constexpr uint8_t kConvertingPathColumn = 15;

constexpr char kCannotOpenOld[] = "Cannot open 1992 tax return:";
constexpr char kDamagedOld[] = "Cannot convert damaged 1992 tax return:";
constexpr char kCannotWriteNew[] = "Cannot write 1993 tax return:";

// How the work between opening and finishing the files ended.
enum class Outcome {
  kWritten,  // the new return is complete in the temporary file
  kNoForms,  // no form survived the pruning
  kDamaged,  // the old return is damaged
  kFailed,   // a read, write or positioning error
};

int report(ConversionContext& c, const char* message, const char* path, int status) {
  showMessage(c.console, message);
  showMessage(c.console, path);
  return status;
}

void showProgress(ConversionContext& c, const char* newPath) {
  if (c.batch) {
    drawStatusBox(c.console, kConvertingTitle, newPath, "", "", "");
    return;
  }
  showMessage(c.console, kConvertingMessage);
  // Beside the message, on the row it was just written on.
  putText(c.console, static_cast<uint8_t>(c.console.messageRow - 1), kConvertingPathColumn, newPath);
}

// Asks before an existing new file is replaced. True to go on.
bool confirmOverwrite(ConversionContext& c, const char* newPath) {
  drawStatusBox(c.console, kOverwriteTitle, newPath, "", kOverwriteBody2, kOverwriteBody3);
  beep(c.console);
  int key = waitKey(c.console);
  if (key == 'Y' || key == 'y') return true;
  drawStatusBox(c.console, kSkipTitle, newPath, "", "", "");
  return false;
}

// True when the existing new file can be replaced. Opening it for update
// fails on a read-only file and changes nothing.
bool replaceable(FileSystem& fs, const char* newPath) {
  FileHandle file = fs.open(newPath, OpenMode::kReadUpdate);
  if (file == kNoFile) return false;
  return fs.close(file);
}

Outcome mapScan(ScanResult result) {
  switch (result) {
    case ScanResult::kOk: return Outcome::kWritten;
    case ScanResult::kDamaged:
    case ScanResult::kTooManyForms: return Outcome::kDamaged;
    case ScanResult::kReadError: return Outcome::kFailed;
  }
  return Outcome::kFailed;
}

// Both passes over the opened old return, writing the new return's records.
Outcome convertOpened(ConversionContext& c, Stream& in, Stream& out) {
  clearStatementLists(c.lists);
  switch (copyHeader(c.buffer, in, out)) {
    case HeaderResult::kCopied: break;
    case HeaderResult::kDamaged: return Outcome::kDamaged;
    case HeaderResult::kReadError:
    case HeaderResult::kWriteError: return Outcome::kFailed;
  }
  long start = in.fs->tell(in.file);
  if (start < 0) return Outcome::kFailed;

  Outcome scan = mapScan(scanForms(in, c.buffer, c.index, c.directory, c.lists));
  if (scan != Outcome::kWritten) return scan;
  pruneForms(c.directory, c.level);
  if (c.directory.lastIndex < 0) return Outcome::kNoForms;

  if (!in.fs->seek(in.file, start)) return Outcome::kFailed;
  PassContext pass{in, out, c.buffer, c.index, c.directory, c.lists, c.sums, c.level};
  switch (convertRecords(pass)) {
    case PassResult::kOk: break;
    case PassResult::kDamaged: return Outcome::kDamaged;
    case PassResult::kReadError:
    case PassResult::kWriteError: return Outcome::kFailed;
  }
  // At level '1' forms 4 and 38 are not carried, so the statement forms
  // would hang on nothing: they are left out.
  if (c.level != '1') {
    if (c.lists.list1.rowCount > 0 && !appendStatementForm(pass, 1)) return Outcome::kFailed;
    if (c.lists.list2.rowCount > 0 && !appendStatementForm(pass, 2)) return Outcome::kFailed;
  }
  return writeEndAndTrailer(out) ? Outcome::kWritten : Outcome::kFailed;
}

}  // namespace

HeaderResult copyHeader(RecordBuffer& buffer, Stream& oldStream, Stream& newStream) {
  long n = readHeader(oldStream, buffer);
  if (n < 0) return HeaderResult::kReadError;
  uint8_t* header = buffer.bytes.data();
  if (static_cast<size_t>(n) < kHeaderRecordSize || header[kLengthFieldSize] != kHeaderType) {
    return HeaderResult::kDamaged;
  }
  std::memcpy(header + kCreatorStampOffset, kCreatorStamp, kCreatorStampSize);
  return writeRecord(newStream, header, kHeaderRecordSize) ? HeaderResult::kCopied : HeaderResult::kWriteError;
}

int convertReturn(ConversionContext& c, const char* oldPath, const char* newPath) {
  FileSystem& fs = c.fs;
  emptyDirectory(c.directory);

  // Guard an existing new file, in batch runs too. Anything but an ordinary
  // file at that name (a folder, a FIFO, a device) is no return to replace,
  // and opening it could wait for ever: it is refused without the question.
  PathKind standing = fs.pathKind(newPath);
  if (standing == PathKind::kOther) return report(c, kCannotOpenNewMessage, newPath, kNewReturnNotWritten);
  bool existed = standing == PathKind::kFile;
  if (existed && !confirmOverwrite(c, newPath)) return kNewReturnNotWritten;

  // The old file first, so that nothing is created for a return that
  // cannot be read.
  Stream in{&fs, fs.open(oldPath, OpenMode::kReadUpdate)};
  if (in.file == kNoFile) return report(c, kCannotOpenOld, oldPath, kOldReturnRefused);

  Stream out{&fs, kNoFile};
  if (!existed || replaceable(fs, newPath)) out.file = fs.createTemporary(newPath, in.file);
  if (out.file == kNoFile) {
    fs.close(in.file);
    return report(c, kCannotOpenNewMessage, newPath, kNewReturnNotWritten);
  }

  showProgress(c, newPath);
  Outcome outcome = convertOpened(c, in, out);
  bool oldClosed = fs.close(in.file);

  if (outcome == Outcome::kWritten && oldClosed) {
    // Only a replacement waits for the disk: a fresh return can be made
    // again from the old one after a power loss, a replaced one could not.
    if (fs.commitTemporary(out.file, newPath, existed)) return kReturnConverted;
    return report(c, kCannotWriteNew, newPath, kNewReturnNotWritten);
  }

  bool removed = fs.discardTemporary(out.file);
  if (outcome == Outcome::kDamaged) return report(c, kDamagedOld, oldPath, kOldReturnRefused);
  if (outcome == Outcome::kNoForms && oldClosed && removed) {
    // Nothing survived: a confirmed existing new file goes as well.
    if (!existed || fs.remove(newPath)) return kReturnConverted;
  }
  return report(c, kCannotWriteNew, newPath, kNewReturnNotWritten);
}

}  // namespace rollfwd
