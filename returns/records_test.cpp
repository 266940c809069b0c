#include "returns/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "returns/byte_order.h"

namespace rollfwd {
namespace {

using Bytes = std::vector<uint8_t>;

// A framed record: length field, type, body.
Bytes record(uint8_t type, size_t length, uint8_t fill = 0) {
  // The length counts the whole record, its own two bytes included, so it must be at least 3 for
  // the type byte to have a place. The fill goes in first because the length and type then
  // overwrite bytes 0-2.
  Bytes r(length, fill);
  putU16(r.data(), static_cast<uint16_t>(length));
  r[2] = type;
  return r;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Bytes kHeader = record(kHeaderType, kHeaderRecordSize, 'h');

// The entry bytes hold 100 plus their offset, so each expected value names its place: the title
// starts at offset 12 and reads 112, and its last byte at offset 31 reads 131. The highest, 137,
// still fits in a byte.
TEST(FormEntryTest, EveryFieldAtItsOffset) {
  Bytes r = record(kFormType, kFormRecordSize);
  for (size_t i = 0; i < kFormEntrySize; ++i) r[kFormEntryOffset + i] = static_cast<uint8_t>(100 + i);
  FormEntry e = formEntryOf(r.data());
  EXPECT_EQ(e.formCode, 100);
  EXPECT_EQ(e.copy, 101);
  EXPECT_EQ(e.parentCode, 102);
  EXPECT_EQ(e.parentCopy, 103);
  EXPECT_EQ(e.parentLine, 104);
  EXPECT_EQ(e.secondParentLine, 105);
  EXPECT_EQ(e.shortText[0], 106);
  EXPECT_EQ(e.carried8[1], 109);
  EXPECT_EQ(e.nextCopy, 110);
  EXPECT_EQ(e.status, 111);
  EXPECT_EQ(e.title[0], 112);
  EXPECT_EQ(e.title[19], 131);
  EXPECT_EQ(e.carried32[0], 132);
  EXPECT_EQ(e.carried34[1], 135);
  EXPECT_EQ(e.carried36[1], 137);

  // The target's entry starts as zeros, so equality with r needs all 38 bytes written, and the
  // length field and type in front of them left alone.
  Bytes copy = record(kFormType, kFormRecordSize);
  putFormEntry(copy.data(), e);
  EXPECT_EQ(copy, r);
}

// Every sound record and every damage, framed after a header (so that the
// offset takes part), as the framer tells them and as the converter's
// reader takes them: a sound record is given, a stray byte is the clean
// end, any other damage fails the return.
TEST(FrameRecordTest, SoundAndDamagedRecords) {
  struct Case {
    const char* what;
    Bytes data;
    RecordDamage damage;
    size_t length;  // as framed: the bytes held for a record cut short
    uint16_t declared;
    uint8_t type;
  };
  // Shortening the vector leaves the length field as it was: the record still declares 50 bytes
  // but holds 20, and framing must give both numbers.
  Bytes cut = record(kDataType, 50, 'c');
  cut.resize(20);
  // 2 + 200 = 202 bytes is the longest sound record; the body-too-long case below has one byte
  // more.
  const size_t largest = kLengthFieldSize + kRecordBufferSize;
  // Where the length field counts less than 3, the framed length is whatever is left, 5 bytes in
  // the first two such cases. A type of 0 is expected where the bytes end before a type byte.
  const Case cases[] = {
      {"form record", record(kFormType, kFormRecordSize, 7), RecordDamage::kNone, 41, 41, kFormType},
      {"data record without a value", record(kDataType, kDataRecordMinSize), RecordDamage::kNone, 7, 7, kDataType},
      {"the largest body", record(kDataType, largest, 'b'), RecordDamage::kNone, largest, largest, kDataType},
      {"a record of another type", record('X', 5, 1), RecordDamage::kNone, 5, 5, 'X'},
      {"end record", record(kEndType, kEndRecordSize), RecordDamage::kNone, 3, 3, kEndType},
      {"one byte left", {0x29}, RecordDamage::kStrayByte, 1, 0, 0},
      {"length 0", {0, 0, 'D', 0, 0}, RecordDamage::kLengthBelowThree, 5, 0, 'D'},
      {"length 1", {1, 0, 'D', 0, 0}, RecordDamage::kLengthBelowThree, 5, 1, 'D'},
      {"length 2, nothing after it", {2, 0}, RecordDamage::kLengthBelowThree, 2, 2, 0},
      {"body over 200 bytes", record(kDataType, largest + 1, 'b'), RecordDamage::kBodyTooLong, largest + 1,
       largest + 1, kDataType},
      {"body cut short", cut, RecordDamage::kCutShort, 20, 50, kDataType},
      {"only a length field left", {9, 0}, RecordDamage::kCutShort, 2, 9, 0},
      {"form record of 40 bytes", record(kFormType, kFormRecordSize - 1, 'f'), RecordDamage::kFormTooShort, 40, 40,
       kFormType},
      {"data record of 6 bytes", record(kDataType, kDataRecordMinSize - 1, 'd'), RecordDamage::kDataTooShort, 6, 6,
       kDataType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = concat({kHeader, c.data});
    FramedRecord framed;
    ASSERT_TRUE(frameRecord(bytes.data(), bytes.size(), kHeaderRecordSize, framed));
    EXPECT_EQ(framed.damage, c.damage);
    EXPECT_EQ(framed.bytes, bytes.data() + kHeaderRecordSize);
    EXPECT_EQ(framed.offset, kHeaderRecordSize);
    EXPECT_EQ(framed.length, c.length);
    EXPECT_EQ(framed.declared, c.declared);
    EXPECT_EQ(framed.type, c.type);

    // A fresh reader starts at the same offset, so that its answer can be set against the framer's
    // for the same bytes.
    RecordReader reader(bytes.data(), bytes.size(), kHeaderRecordSize);
    const uint8_t* at = nullptr;
    uint16_t length = 0;
    StatusCode status = reader.next(at, length);
    if (c.damage == RecordDamage::kNone) {
      ASSERT_EQ(status, StatusCode::kOk);
      EXPECT_EQ(at, framed.bytes);
      EXPECT_EQ(length, c.length);
      // The case's record is the last thing in the bytes, so taking it whole brings the reader to
      // their end.
      EXPECT_EQ(reader.offset(), bytes.size());
    } else if (c.damage == RecordDamage::kStrayByte) {
      ASSERT_EQ(status, StatusCode::kOk);
      EXPECT_EQ(length, 0);
    } else {
      // The length is not looked at here: next() returns on damage before it sets the record or
      // the length, or moves its offset.
      EXPECT_EQ(status, StatusCode::kDamaged);
    }
  }

  // No byte left is the clean end, for the framer and the reader alike.
  FramedRecord framed;
  EXPECT_FALSE(frameRecord(kHeader.data(), kHeader.size(), kHeaderRecordSize, framed));
  RecordReader reader(kHeader.data(), kHeader.size(), kHeaderRecordSize);
  const uint8_t* at = nullptr;
  // Starts at 7 so that the 0 expected below can only have been written by next().
  uint16_t length = 7;
  ASSERT_EQ(reader.next(at, length), StatusCode::kOk);
  EXPECT_EQ(length, 0);
}

TEST(RecordReaderTest, GivesEachRecordWhereItStands) {
  const Bytes form = record(kFormType, kFormRecordSize, 7);
  const Bytes longData = record(kDataType, 30, 'x');
  const Bytes emptyData = record(kDataType, kDataRecordMinSize, 0);
  const Bytes foreign = record('X', 5, 1);
  const Bytes end = record(kEndType, kEndRecordSize);
  // The reader gives the end record like any other and does not stop at it. The loop below
  // therefore ends with it: the zeros of the trailer would be framed as a length field of 0, which
  // is damage.
  const Bytes bytes = concat({kHeader, form, longData, emptyData, foreign, end, Bytes(kOldTrailerSize, 0)});

  RecordReader reader(bytes.data(), bytes.size(), kHeaderRecordSize);
  size_t offset = kHeaderRecordSize;
  for (const Bytes* expected : {&form, &longData, &emptyData, &foreign, &end}) {
    SCOPED_TRACE(offset);
    const uint8_t* at = nullptr;
    uint16_t length = 0;
    ASSERT_EQ(reader.next(at, length), StatusCode::kOk);
    EXPECT_EQ(at, bytes.data() + offset);
    // A wrong length ends the test here, before the next line copies that many bytes from the
    // record.
    ASSERT_EQ(length, expected->size());
    EXPECT_EQ(Bytes(at, at + length), *expected);
    offset += length;
    EXPECT_EQ(reader.offset(), offset);
  }
}

TEST(RecordReaderTest, CleanEndOnAShortLengthField) {
  // With the single byte as tail, the reader's offset must still come to the full size: next()
  // moves past a stray byte when it reports the end, which is why asking again gives the same
  // answer.
  for (const Bytes& tail : {Bytes{}, Bytes{0x29}}) {
    SCOPED_TRACE(tail.size());
    const Bytes bytes = concat({kHeader, record(kDataType, 8, 'v'), tail});
    RecordReader reader(bytes.data(), bytes.size(), kHeaderRecordSize);
    const uint8_t* at = nullptr;
    uint16_t length = 0;
    ASSERT_EQ(reader.next(at, length), StatusCode::kOk);
    EXPECT_EQ(length, 8);
    // The end, and the end again: a reader asked once more stays there.
    for (int again = 0; again < 2; ++again) {
      ASSERT_EQ(reader.next(at, length), StatusCode::kOk);
      EXPECT_EQ(length, 0);
      EXPECT_EQ(reader.offset(), bytes.size());
    }
  }
}

// A form's data records are stepped over up to the first record that is
// not a sound data record, which is left for next(): a damaged one is then
// reported, not stepped over.
TEST(RecordReaderTest, DataRecordsOfAFormStopAtAnythingElse) {
  const Bytes data = record(kDataType, 9, 'd');
  struct Case {
    const char* what;
    Bytes after;
    StatusCode nextGives;
    uint16_t nextLength;
  };
  const Case cases[] = {
      {"a form record", record(kFormType, kFormRecordSize), StatusCode::kOk, kFormRecordSize},
      {"a record of another type", record('X', 5), StatusCode::kOk, 5},
      {"the end record", record(kEndType, kEndRecordSize), StatusCode::kOk, kEndRecordSize},
      {"a data record too short", record(kDataType, kDataRecordMinSize - 1), StatusCode::kDamaged, 0},
      {"a data record cut short", Bytes{20, 0, kDataType, 0}, StatusCode::kDamaged, 0},
      {"the end of the bytes", Bytes{}, StatusCode::kOk, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = concat({kHeader, data, data, data, c.after});
    const size_t stop = kHeaderRecordSize + 3 * data.size();

    // The data records one after the other, as the record pass takes them.
    RecordReader reader(bytes.data(), bytes.size(), kHeaderRecordSize);
    const uint8_t* at = nullptr;
    uint16_t length = 0;
    for (size_t taken = 0; taken < 3; ++taken) {
      ASSERT_EQ(reader.next(at, length), StatusCode::kOk);
      EXPECT_EQ(at, bytes.data() + kHeaderRecordSize + taken * data.size());
      EXPECT_EQ(length, data.size());
    }
    EXPECT_EQ(reader.offset(), stop);

    // Stepped over, as the scan does: they end at whatever comes next,
    // which next() then gives.
    RecordReader skipping(bytes.data(), bytes.size(), kHeaderRecordSize);
    EXPECT_EQ(skipping.skipDataRecords(), 3u);
    EXPECT_EQ(skipping.offset(), stop);
    StatusCode status = skipping.next(at, length);
    EXPECT_EQ(status, c.nextGives);
    if (status == StatusCode::kOk) {
      EXPECT_EQ(length, c.nextLength);
    }
  }
}

// The record and the end are appended behind what the new return holds, in
// room that an earlier return filled: nothing of that shows in the trailer.
TEST(AppendRecordTest, AppendsRecordsThenTheEndRecordAndTheNewTrailer) {
  ByteBuffer out;
  // Twice the trailer's size leaves 10694 dirtied bytes for what goes in front of the trailer, so
  // that the trailer falls in dirtied room too.
  std::memset(out.extend(2 * kNewTrailerSize), 0xEE, 2 * kNewTrailerSize);
  out.clear();
  out.append(kHeader.data(), kHeader.size());
  const Bytes data = record(kDataType, 11, 0);
  appendRecord(out, data.data(), data.size());
  appendEndAndTrailer(out);

  const Bytes written(out.data(), out.data() + out.size());
  const size_t end = kHeaderRecordSize + data.size();
  ASSERT_EQ(written.size(), end + kEndRecordSize + kNewTrailerSize);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + static_cast<long>(end)), concat({kHeader, data}));
  // The end record counts its own 3 bytes, low byte first, and has no body.
  EXPECT_EQ(written[end], 3);
  EXPECT_EQ(written[end + 1], 0);
  EXPECT_EQ(written[end + 2], kEndType);
  for (size_t i = end + kEndRecordSize; i < written.size(); ++i) ASSERT_EQ(written[i], 0) << i;
}

}  // namespace
}  // namespace rollfwd
