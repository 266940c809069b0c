// Label collection and printing from arbitrary returns and layouts. The
// first 8 bytes give the layout (brought into the ranges the control file
// parser leaves); the rest holds up to kMaxReturns new-year returns split at
// the separator "NEXT" (an empty one stands for a return that cannot be
// opened). Every return is gathered once per copy and the rows printed, as
// the run does. The output must then consist of exactly the rows the layout
// implies: top lines, text lines of the left margin and every column at its
// width with its gap blanks, empty lines or form feeds, and nothing else.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testing/memory_file_system.h"
#include "labels/labels.h"

namespace {

using namespace rollfwd;

constexpr size_t kLayoutBytes = 8;
constexpr size_t kMaxReturns = 8;
constexpr char kSeparator[] = "NEXT";

[[noreturn]] void fail(const char* what, size_t at) {
  std::fprintf(stderr, "labels_fuzz: %s at output byte %zu\n", what, at);
  std::abort();
}

// A two-character decimal field of the control file: -9 to 99.
int twoDigitField(uint8_t b) { return b % 109 - 9; }

LabelLayout layoutOf(const uint8_t* p) {
  LabelLayout layout;
  layout.labelsAcross = 1 + p[0] % kMaxLabelsAcross;
  layout.linesPerLabel = twoDigitField(p[1]);
  layout.labelWidth = twoDigitField(p[2]);
  layout.gap = twoDigitField(p[3]);
  layout.rowsPerPage = p[4] % (kContinuousRowsPerPage + 1);
  layout.leftMargin = p[5] % (kMaxLeftMargin + 1);
  layout.topLines = twoDigitField(p[6]);
  layout.copiesPerReturn = twoDigitField(p[7]) % 10;  // copies beyond a few only repeat
  return layout;
}

// Walks the output as the layout lays it out.
class OutputCheck {
 public:
  OutputCheck(const std::vector<uint8_t>& out, const LabelLayout& layout) : out_(out), layout_(layout) {}

  void row() {
    if (rowsOnPage_ == 0) lines(layout_.topLines);
    ++rowsOnPage_;
    textLine();
    if (layout_.linesPerLabel > 1) textLine();
    if (layout_.linesPerLabel > 2) textLine();
    if (rowsOnPage_ == layout_.rowsPerPage && layout_.rowsPerPage < kContinuousRowsPerPage) {
      formFeed();
    } else {
      lines(layout_.linesPerLabel - 3);
    }
  }

  void finish() {
    if (rowsOnPage_ > 0 && layout_.rowsPerPage < kContinuousRowsPerPage) formFeed();
    if (at_ != out_.size()) fail("output goes on past the last row", at_);
  }

 private:
  void expect(uint8_t c, const char* what) {
    if (at_ >= out_.size() || out_[at_] != c) fail(what, at_);
    ++at_;
  }
  void lineEnd() {
    expect('\r', "line not ended by CR LF");
    expect('\n', "line not ended by CR LF");
  }
  void lines(int n) {
    for (int i = 0; i < n; ++i) lineEnd();
  }
  void formFeed() {
    expect('\f', "form feed missing");
    rowsOnPage_ = 0;
  }
  void blanks(int n, const char* what) {
    for (int i = 0; i < n; ++i) expect(' ', what);
  }
  // Margin, then per column W characters of text (none of them NUL) and the
  // gap blanks.
  void textLine() {
    blanks(layout_.leftMargin, "left margin not blank");
    int width = std::max(layout_.labelWidth, 0);
    for (int column = 0; column < layout_.labelsAcross; ++column) {
      for (int i = 0; i < width; ++i) {
        if (at_ >= out_.size()) fail("text line cut short", at_);
        if (out_[at_] == 0) fail("NUL in a label", at_);
        ++at_;
      }
      blanks(std::max(layout_.gap + 1, 0), "gap not blank");
    }
    lineEnd();
  }

  const std::vector<uint8_t>& out_;
  const LabelLayout& layout_;
  size_t at_ = 0;
  int rowsOnPage_ = 0;
};

// A field written past its end leaves no NUL inside it (AddressSanitizer
// cannot see a write that stays inside the LabelRow).
template <size_t N>
void checkField(const char (&field)[N]) {
  if (std::memchr(field, 0, N) == nullptr) {
    std::fprintf(stderr, "labels_fuzz: a label field was written past its end\n");
    std::abort();
  }
}

void checkFields(const LabelRow& row) {
  for (const LabelColumn& c : row.columns) {
    checkField(c.firstName);
    checkField(c.lastName);
    checkField(c.spouseFirstName);
    checkField(c.spouseLastName);
    checkField(c.street);
    checkField(c.city);
    checkField(c.state);
    checkField(c.zip);
    checkField(c.nameLine);
  }
}

// Counts the returns the gathering announces.
struct CountingReporter : LabelsReporter {
  int gathered = 0;
  void gathering(const char*) override { ++gathered; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kLayoutBytes) return 0;
  const LabelLayout layout = layoutOf(data);
  std::vector<std::vector<uint8_t>> returns;
  const uint8_t* p = data + kLayoutBytes;
  const uint8_t* end = data + size;
  while (returns.size() < kMaxReturns) {
    const uint8_t* cut = std::search(p, end, kSeparator, kSeparator + 4);
    returns.emplace_back(p, cut);
    if (cut == end) break;
    p = cut + 4;
  }

  MemoryFileSystem fs;
  fs.addDirectory("C:\\R");
  CountingReporter reporter;
  ByteBuffer bytes;
  LabelRow row;
  LabelOutput output;
  setLeftMargin(output, layout.leftMargin);
  char labelsPath[] = "LPT1  ";

  int gathered = 0;
  for (size_t i = 0; i < returns.size(); ++i) {
    std::string path = "C:\\R\\R" + std::to_string(i) + ".R93";
    if (!returns[i].empty()) fs.addFile(path, returns[i]);
    for (int copy = 0; copy < layout.copiesPerReturn; ++copy) {
      int before = row.gatheredCount;
      // Only the missing return fails; a damaged one is gathered.
      Status status = collectLabelData(fs, reporter, bytes, row, path.c_str());
      if (status.ok() == returns[i].empty()) std::abort();
      if (row.gatheredCount != (returns[i].empty() ? before : before + 1)) std::abort();
      checkFields(row);
      if (!returns[i].empty()) ++gathered;
      if (emitLabelRow(fs, layout, row, output, labelsPath).result != LabelResult::kOk) std::abort();
      checkFields(row);
    }
  }
  if (finishLabelRun(fs, layout, row, output, labelsPath).result != LabelResult::kOk) std::abort();
  if (fs.openHandles() != 0 || reporter.gathered != gathered) std::abort();

  OutputCheck check(fs.labelsOutput, layout);
  int rows = (gathered + layout.labelsAcross - 1) / layout.labelsAcross;
  for (int i = 0; i < rows; ++i) check.row();
  check.finish();
  return 0;
}
