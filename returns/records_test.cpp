#include "returns/records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"
#include "returns/byte_order.h"

namespace rollfwd {
namespace {

using Bytes = std::vector<uint8_t>;

// A framed record: length field, type, body.
Bytes record(uint8_t type, size_t length, uint8_t fill = 0) {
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

class RecordsTest : public ::testing::Test {
 protected:
  MemoryFileSystem memory;
  FaultyFileSystem faulty{memory};
  File stream;
  RecordBuffer buffer;
  uint16_t length = 0;
  // The file is held in memory and framed in place, as the host reads a
  // return, instead of read through the file system.
  bool inMemory = false;

  // Opens a file added to the memory under `path` (a file opened before is
  // closed).
  void openAt(const std::string& path, const Bytes& data) {
    memory.addFile(path, data);
    memory.holdsInMemory = inMemory;
    FileSystem& files = inMemory ? static_cast<FileSystem&>(memory) : faulty;
    ASSERT_TRUE(files.open(path.c_str(), OpenMode::kReadReturn, stream).ok());
  }
  void open(const Bytes& data) { openAt("C:\\T.R92", data); }
  Status next() { return readRecord(stream, buffer, length); }
  // A whole record was read.
  void expectRecord() {
    Status status = next();
    ASSERT_TRUE(status.ok()) << static_cast<int>(status.code);
    ASSERT_NE(length, 0);
  }
  // The clean end of the stream.
  void expectEnd() {
    Status status = next();
    EXPECT_TRUE(status.ok()) << static_cast<int>(status.code);
    EXPECT_EQ(length, 0);
  }
};

// Framing gives the same whether the file is read through the file system or
// in place from memory.
class FramingTest : public RecordsTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { inMemory = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(ReadOrHeld, FramingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "InMemory" : "Read"; });

// The failure a FaultyFileSystem injects, passed up with its host error.
void expectInjected(const Status& status) {
  EXPECT_EQ(status.code, StatusCode::kIoError);
  EXPECT_EQ(status.hostError, EIO);
}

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

  Bytes copy = record(kFormType, kFormRecordSize);
  putFormEntry(copy.data(), e);
  EXPECT_EQ(copy, r);
}

TEST_P(FramingTest, ReadsAWellFormedStream) {
  Bytes header = record(kHeaderType, kHeaderRecordSize, 'h');
  Bytes form = record(kFormType, kFormRecordSize, 7);
  Bytes longData = record(kDataType, 30, 'x');
  Bytes emptyData = record(kDataType, kDataRecordMinSize, 0);
  Bytes foreign = record('X', 5, 1);
  Bytes end = record(kEndType, kEndRecordSize);
  open(concat({header, form, longData, emptyData, foreign, end, Bytes(kOldTrailerSize, 0)}));

  size_t count = 0;
  ASSERT_TRUE(readHeader(stream, buffer, count).ok());
  ASSERT_EQ(count, kHeaderRecordSize);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), buffer.bytes.begin()));

  expectRecord();
  EXPECT_EQ(length, kFormRecordSize);
  EXPECT_EQ(formEntryOf(buffer.bytes.data()).formCode, 7);

  expectRecord();
  EXPECT_EQ(length, 30);
  EXPECT_EQ(buffer.bytes[29], 'x');

  // The shorter record leaves nothing of the longer one behind it.
  expectRecord();
  EXPECT_EQ(length, kDataRecordMinSize);
  EXPECT_EQ(buffer.bytes[2], kDataType);
  for (size_t i = kValueOffset; i < buffer.bytes.size(); ++i) ASSERT_EQ(buffer.bytes[i], 0) << i;
  // The conversion writes an amount into a record without one.
  putI32(buffer.bytes.data() + kValueOffset, -1);

  // A record of another type is returned as it is; callers skip it. The
  // amount written past the one before is gone too.
  expectRecord();
  EXPECT_EQ(buffer.bytes[2], 'X');
  EXPECT_EQ(length, 5);
  for (size_t i = 5; i < buffer.bytes.size(); ++i) ASSERT_EQ(buffer.bytes[i], 0) << i;

  expectRecord();
  EXPECT_EQ(buffer.bytes[2], kEndType);
  EXPECT_TRUE(readTrailer(stream).ok());
  expectEnd();
}

TEST_P(FramingTest, CleanEndOnAShortLengthField) {
  for (const Bytes& tail : {Bytes{}, Bytes{0x29}}) {
    SCOPED_TRACE(tail.size());
    openAt("C:\\E.R92", concat({record(kDataType, 8, 'v'), tail}));
    expectRecord();
    expectEnd();
    EXPECT_EQ(buffer.bytes[kValueOffset], 0);
    // A missing or short trailer is no error.
    EXPECT_TRUE(readTrailer(stream).ok());
  }
}

TEST_P(FramingTest, DamagedRecords) {
  struct Case {
    const char* what;
    Bytes data;
  };
  Bytes cut = record(kDataType, 50, 'c');
  cut.resize(20);
  const Case cases[] = {
      {"length 0", {0, 0, 'D', 0, 0}},
      {"length 1", {1, 0, 'D', 0, 0}},
      {"length 2", {2, 0, 'D', 0, 0}},
      {"body over 200 bytes", record(kDataType, kLengthFieldSize + kRecordBufferSize + 1, 'b')},
      {"body cut short", cut},
      {"form record of 40 bytes", record(kFormType, kFormRecordSize - 1, 'f')},
      {"data record of 6 bytes", record(kDataType, kDataRecordMinSize - 1, 'd')},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openAt("C:\\D" + std::to_string(n++) + ".R92", c.data);
    buffer.bytes.fill(0xEE);
    buffer.dirtyEnd = buffer.bytes.size();
    EXPECT_EQ(next().code, StatusCode::kDamaged);
    // Nothing of what the buffer held before shows through.
    for (uint8_t b : buffer.bytes) ASSERT_NE(b, 0xEE);
  }
  // The largest body the buffer holds is still a record.
  openAt("C:\\BIG.R92", record(kDataType, kLengthFieldSize + kRecordBufferSize, 'b'));
  expectRecord();
  EXPECT_EQ(buffer.bytes.back(), 'b');
}

TEST_F(RecordsTest, ReadErrorsAreReported) {
  Bytes data = concat({record(kHeaderType, kHeaderRecordSize), record(kDataType, 9), record(kEndType, 3)});
  // Operation 1 is the open; then header, length, body, length, body, trailer.
  struct Case {
    int failAt;
    const char* what;
  };
  for (Case c : {Case{2, "header"}, Case{3, "length"}, Case{4, "body"}, Case{7, "trailer"}}) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fresh;
    FaultyFileSystem fs(fresh);
    fresh.addFile("C:\\T.R92", data);
    fs.failAt = c.failAt;
    File in;
    ASSERT_TRUE(fs.open("C:\\T.R92", OpenMode::kReadReturn, in).ok());
    size_t count = 0;
    Status header = readHeader(in, buffer, count);
    Status a = readRecord(in, buffer, length);
    Status b = a.ok() ? readRecord(in, buffer, length) : a;
    Status trailer = readTrailer(in);
    ASSERT_TRUE(fs.failed);
    if (c.failAt == 2) {
      expectInjected(header);
    }
    if (c.failAt == 3 || c.failAt == 4) {
      expectInjected(a);
    }
    if (c.failAt == 7) {
      EXPECT_TRUE(b.ok());
      EXPECT_EQ(length, kEndRecordSize);
      expectInjected(trailer);
    }
  }
}

TEST_F(RecordsTest, WritesEndRecordAndNewTrailer) {
  File out;
  ASSERT_TRUE(faulty.open("C:\\N.R93", OpenMode::kCreateUpdate, out).ok());
  Bytes data = record(kDataType, 11, 0);
  ASSERT_TRUE(writeRecord(out, data.data(), data.size()).ok());
  ASSERT_TRUE(writeEndAndTrailer(out).ok());
  Bytes written = memory.fileData("C:\\N.R93");
  ASSERT_EQ(written.size(), 11 + kEndRecordSize + kNewTrailerSize);
  EXPECT_EQ(written[11], 3);
  EXPECT_EQ(written[12], 0);
  EXPECT_EQ(written[13], kEndType);
  for (size_t i = 11 + kEndRecordSize; i < written.size(); ++i) ASSERT_EQ(written[i], 0) << i;
}

TEST_F(RecordsTest, WriteErrorsAreReported) {
  Bytes data = record(kDataType, 11, 0);
  // Operation 1 is the open; 2 the record, 3 the end record, 4 the trailer.
  for (int failAt : {2, 3, 4}) {
    SCOPED_TRACE(failAt);
    MemoryFileSystem fresh;
    FaultyFileSystem fs(fresh);
    fs.failAt = failAt;
    File out;
    ASSERT_TRUE(fs.open("C:\\N.R93", OpenMode::kCreateUpdate, out).ok());
    Status wrote = writeRecord(out, data.data(), data.size());
    Status ended = writeEndAndTrailer(out);
    EXPECT_TRUE(fs.failed);
    if (failAt == 2) {
      expectInjected(wrote);
      EXPECT_TRUE(ended.ok());
    } else {
      EXPECT_TRUE(wrote.ok());
      expectInjected(ended);
    }
  }
}

}  // namespace
}  // namespace rollfwd
