// Damaged returns and failing disks: a return cut at every length, and a
// conversion with each of its file operations failed in turn.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/new_return_check.h"
#include "testing/operation_log.h"
#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"
#include "returns/byte_order.h"
#include "returns/convert_return.h"
#include "testing/fixtures.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kOld[] = "C:\\OLD\\CUT.R92";
constexpr char kNew[] = "C:\\NEW\\CUT.R93";
const Bytes kExisting = {'K', 'E', 'E', 'P', ' ', 'M', 'E'};

// Records what the conversion tells the run; every question is answered yes.
class RecordingReporter : public ConversionReporter {
 public:
  std::vector<std::string> events;
  bool asked = false;

  bool mayReplace(const char* newPath) override {
    asked = true;
    events.push_back(std::string("mayReplace ") + newPath);
    return true;
  }
  void converting(const char* newPath) override { events.push_back(std::string("converting ") + newPath); }
};

// The outcomes the run counts as done (status 0).
bool converted(const ReturnOutcome& outcome) {
  return outcome.result == ConversionResult::kConverted || outcome.result == ConversionResult::kNothingCarried;
}
// The outcomes the run shows as a failure, with a message and the path.
bool failed(const ReturnOutcome& outcome) {
  return !converted(outcome) && outcome.result != ConversionResult::kSkipped;
}

// Every kind of record: the header; form records of main forms, schedules
// hanging on them, a form removed by its yes-box and old statements feeding
// both statement lists; data records with amounts, text, boxes, raw bytes and
// no value; a record of an unknown type; the end record and the old trailer.
constexpr char kEveryRecord[] = R"(
header stamp="RETURN92" carried=0c00
form code=1 copy=1 nextCopy=0 status=1 title="DAVID BROWN"
data line=0 text="DAVID"
data line=1 text="BROWN"
data line=7 kind=3 box="X"
data line=18 text="2210 CEDAR RIDGE ROAD"
data line=30 link=1 amount=84250
data line=52 link=2 amount=1400
data line=60 link=3 amount=14385
data line=99
record type=X hex=0102030405
form code=10 copy=1 parentCode=1 parentCopy=1 parentLine=30 nextCopy=1 status=1 title="ACME"
data line=0 text="ACME TOOLS"
data line=2 amount=84250
data line=3 hex=00000000
form code=48 copy=1 parentCode=1 parentCopy=1 parentLine=52 nextCopy=2 status=1 title="CHILD CARE"
data line=4 amount=2400
data line=11 kind=3 box="Y"
form code=4 copy=1 parentCode=1 parentCopy=1 parentLine=60 nextCopy=3 status=1 title="ITEMIZED DEDUCTIONS"
data line=8 amount=2950
data line=30 link=4 amount=6725
data line=80 link=5 amount=1850
form code=41 copy=1 parentCode=4 parentCopy=1 parentLine=30 secondParentLine=30 nextCopy=5 status=2 title="MORTGAGE"
data line=3 text="FIRST NATIONAL BANK MORTGAGE"
data line=4 amount=5980
form code=41 copy=2 parentCode=4 parentCopy=1 parentLine=80 secondParentLine=80 nextCopy=5 status=2 title="OTHER"
data line=3 text="UNION DUES"
data line=4 amount=1530
end
trailer old
)";

Bytes build(const std::string& text) {
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(buildReturnFromText(text, bytes, error)) << error;
  return bytes;
}

Bytes fixture(const std::string& name) {
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(loadFixture(name, bytes, error)) << error;
  return bytes;
}

// One conversion on a fresh disk holding `old` (and `existing` as the new
// file when given), answering yes to the question.
struct Conversion {
  ReturnOutcome outcome;
  bool hasNew = false;
  Bytes newData;
  bool asked = false;   // the overwrite question was asked
  bool failed = false;  // the chosen operation was failed
  int operations = 0;
  bool oldUnchanged = false;
  bool clean = false;  // no handle open and nothing but the new file left
  bool temporaryLeft = false;
  std::vector<std::string> log;  // the operations, as OperationLog names them
};

// What a run holds for its conversions, one conversion's worth.
struct ConversionState {
  ReturnConverter converter;
  ReturnConverter& converterFor(ConversionLevel level) {
    converter.lineIndex = buildLineIndex();
    converter.level = level;
    return converter;
  }
};

Conversion convert(const Bytes& old, ConversionLevel level, const Bytes* existing = nullptr, int failAt = 0) {
  MemoryFileSystem fs;
  fs.addDirectory("C:\\OLD");
  fs.addDirectory("C:\\NEW");
  fs.addFile(kOld, old);
  if (existing != nullptr) fs.addFile(kNew, *existing);
  FaultyFileSystem faulty(fs);
  faulty.failAt = failAt;
  OperationLog logged(faulty);
  RecordingReporter reporter;
  ConversionState state;
  ReturnConverter& converter = state.converterFor(level);

  Conversion c;
  c.outcome = convertReturn(logged, reporter, converter, kOld, kNew);
  c.hasNew = fs.hasFile(kNew);
  if (c.hasNew) c.newData = fs.fileData(kNew);
  c.asked = reporter.asked;
  c.failed = faulty.failed;
  c.operations = faulty.operations;
  c.oldUnchanged = fs.fileData(kOld) == old;
  std::vector<std::string> left = fs.filesIn("C:\\NEW");
  c.temporaryLeft = !fs.hiddenFilesIn("C:\\NEW").empty();
  c.clean = fs.openHandles() == 0 && (left.size() == (c.hasNew ? 1u : 0u) + (c.temporaryLeft ? 1u : 0u));
  c.log = logged.operations;
  return c;
}

// The offsets at which the old return's records end, from the end of the
// header to the end of the end record.
std::vector<size_t> recordEnds(const Bytes& old) {
  std::vector<size_t> ends{kHeaderRecordSize};
  size_t at = kHeaderRecordSize;
  for (;;) {
    size_t length = getU16(old.data() + at);
    uint8_t type = old[at + kLengthFieldSize];
    at += length;
    ends.push_back(at);
    if (type == kEndType) return ends;
  }
}

Bytes endedAt(const Bytes& old, size_t boundary) {
  Bytes ended(old.begin(), old.begin() + static_cast<long>(boundary));
  const uint8_t end[kEndRecordSize] = {kEndRecordSize, 0, kEndType};
  ended.insert(ended.end(), end, end + kEndRecordSize);
  ended.insert(ended.end(), kOldTrailerSize, 0);
  return ended;
}

// A return cut short ends cleanly when the cut falls on a record boundary or
// one byte past it (no length field left to read): it then converts as if an
// end record stood there. Every other cut before the end record is refused as
// damaged, with no new file. Cuts in the trailer convert like the whole file.
TEST(RobustnessTest, ReturnCutAtEveryLengthConvertsOrIsRefusedAsDamaged) {
  const Bytes whole = build(kEveryRecord);
  const std::vector<size_t> ends = recordEnds(whole);
  for (ConversionLevel level : {'1', '2'}) {
    const Conversion full = convert(whole, level);
    ASSERT_EQ(full.outcome.result, ConversionResult::kConverted);
    ASSERT_TRUE(full.hasNew);
    ASSERT_EQ(newReturnFault(full.newData), "");

    size_t boundary = 0;  // the last record end at or before the cut
    Conversion atBoundary;
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      SCOPED_TRACE("level " + std::string(1, level) + ", cut at " + std::to_string(cut));
      const Bytes old(whole.begin(), whole.begin() + static_cast<long>(cut));
      const Conversion c = convert(old, level);
      ASSERT_TRUE(c.oldUnchanged);
      ASSERT_TRUE(c.clean);
      while (boundary + 1 < ends.size() && ends[boundary + 1] <= cut) ++boundary;
      const bool pastEnd = cut >= ends.back();
      const bool cleanEnd = cut >= ends[0] && (cut == ends[boundary] || cut == ends[boundary] + 1);

      if (pastEnd) {
        ASSERT_EQ(c.outcome.result, ConversionResult::kConverted);
        ASSERT_EQ(c.newData, full.newData);
      } else if (cleanEnd) {
        if (cut == ends[boundary]) {
          atBoundary = convert(endedAt(whole, cut), level);
          ASSERT_TRUE(converted(atBoundary.outcome));
        }
        ASSERT_EQ(c.outcome.result, atBoundary.outcome.result);
        ASSERT_EQ(c.hasNew, atBoundary.hasNew);
        ASSERT_EQ(c.newData, atBoundary.newData);
        if (c.hasNew) {
          ASSERT_EQ(newReturnFault(c.newData), "");
        }
      } else {
        // Shown as "Cannot convert damaged 1992 tax return:" and the old
        // path (conversion_work_test).
        ASSERT_EQ(c.outcome.result, ConversionResult::kOldDamaged);
        ASSERT_EQ(c.outcome.status.code, StatusCode::kDamaged);
        ASSERT_FALSE(c.hasNew);
      }
    }
  }
}

// Each file operation of a conversion failed in turn, over every operation
// the conversion performs. The old file stays as it was, no partial file is
// left, an existing new file is either replaced whole after the question or
// left as it was, and the failure comes back as a failed outcome that keeps
// the host's error (the run shows its message, the path and the host's
// reason). The temporary file stays only when its own removal is what
// failed; it is then reported, and its name keeps it out of every directory
// search. The operations are few (the old return read, the return it
// replaces read, the new return created, then committed, or discarded and
// the existing one removed), and each is failed.
TEST(RobustnessTest, EveryFailedFileOperationFailsTheReturnVisibly) {
  struct Case {
    const char* name;
    Bytes old;
    bool existing;
  };
  const Case cases[] = {
      {"statements", build(kEveryRecord), false},
      {"statements over an existing file", build(kEveryRecord), true},
      {"no surviving form", fixture("convert_all_pruned.txt"), false},
      {"no surviving form over an existing file", fixture("convert_all_pruned.txt"), true},
  };
  const std::string discardTemporary = std::string("discard new return ") + kNew;
  for (const Case& test : cases) {
    const Bytes* existing = test.existing ? &kExisting : nullptr;
    const Conversion clean = convert(test.old, '2', existing);
    ASSERT_TRUE(converted(clean.outcome)) << test.name;
    ASSERT_EQ(clean.log.size(), static_cast<size_t>(clean.operations)) << test.name;
    ASSERT_GE(clean.operations, test.existing ? 4 : 3) << test.name;
    for (int failAt = 1; failAt <= clean.operations; ++failAt) {
      const std::string& operation = clean.log[static_cast<size_t>(failAt - 1)];
      SCOPED_TRACE(std::string(test.name) + ", failing operation " + std::to_string(failAt) + " of " +
                   std::to_string(clean.operations) + ": " + operation);
      const Conversion c = convert(test.old, '2', existing, failAt);
      ASSERT_TRUE(c.failed);
      EXPECT_TRUE(c.oldUnchanged);
      EXPECT_TRUE(c.clean);
      EXPECT_EQ(c.temporaryLeft, operation == discardTemporary);
      if (test.existing && c.hasNew && c.newData != kExisting) {
        EXPECT_TRUE(c.asked) << "the existing new file was replaced without the question";
      }
      EXPECT_TRUE(failed(c.outcome)) << "result " << static_cast<int>(c.outcome.result);
      if (test.existing) {
        EXPECT_TRUE(c.hasNew);
        EXPECT_EQ(c.newData, kExisting);
      } else {
        EXPECT_FALSE(c.hasNew);
      }
      // The run shows the failure's message and path, then the host's reason.
      EXPECT_EQ(c.outcome.status.code, StatusCode::kIoError);
      EXPECT_EQ(c.outcome.status.errorNumber, EIO);
    }
  }
}

// Something other than a file at the new name (a FIFO, a device, a folder)
// is refused before the question, and nothing is created or opened there.
TEST(RobustnessTest, NonFileAtTheNewNameIsRefusedUnasked) {
  MemoryFileSystem fs;
  fs.addFile(kOld, build(kEveryRecord));
  fs.addSpecial(kNew);
  OperationLog logged(fs);
  RecordingReporter reporter;
  ConversionState state;
  ReturnOutcome outcome = convertReturn(logged, reporter, state.converterFor('2'), kOld, kNew);
  // Shown as "Cannot open 1993 tax return:" and the new path, with no host
  // reason (conversion_work_test).
  EXPECT_EQ(outcome.result, ConversionResult::kNewNotOpened);
  EXPECT_EQ(outcome.status.code, StatusCode::kNotAFile);
  EXPECT_EQ(outcome.status.errorNumber, 0);
  EXPECT_TRUE(reporter.events.empty());
  EXPECT_TRUE(logged.operations.empty());
  EXPECT_TRUE(fs.filesIn("C:\\NEW").empty());
  EXPECT_EQ(fs.openHandles(), 0);
}

}  // namespace
}  // namespace rollfwd
