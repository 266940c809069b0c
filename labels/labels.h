// Mailing labels: gathering the name and address fields of new-year returns
// into a row of up to three labels, and printing full rows side by side with
// margin, width, gap, top lines and page breaks.
//
// The run driver owns the loop and the single instances of the state below
// (layout, row, output) and passes them by reference. Per copy of each
// return it calls collectLabelData and then emitLabelRow; after the last
// return it calls finishLabelRun. A result other than kOk means the run must
// end at once as an abnormal termination. Nothing here draws on the screen:
// the run shows the outcomes, and a LabelsReporter hears of each return.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/file_system.h"
#include "host/status.h"
#include "returns/records.h"

namespace rollfwd {

constexpr int kMaxLabelsAcross = 3;
constexpr int kMaxLeftMargin = 10;
// Label rows per page from this value on mean continuous stock: no page breaks.
constexpr int kContinuousRowsPerPage = 99;

// The eight label parameters, in the order control line 2 gives them. The
// defaults are the run's defaults. The command line parser brings labels
// across to 1-3, the left margin to 0-10 and the rows per page to 0-99; the
// other fields are two-digit signed numbers used as they are.
struct LabelLayout {
  int labelsAcross = 1;
  int linesPerLabel = 6;
  int labelWidth = 35;  // W: characters per column; the name line holds at most W - 1
  int gap = 0;          // gap + 1 blanks follow every column
  int rowsPerPage = kContinuousRowsPerPage;
  int leftMargin = 0;
  int topLines = 0;  // empty lines before the first row of every page
  int copiesPerReturn = 1;
};

// Field capacities, in characters (the NUL not counted).
constexpr size_t kNameFieldLength = 20;
constexpr size_t kStreetLength = 35;
constexpr size_t kCityLength = 25;
constexpr size_t kStateLength = 2;
constexpr size_t kZipLength = 10;
// First, last, " & ", spouse first, spouse last, with their blanks.
constexpr size_t kNameLineLength = 4 * kNameFieldLength + 5;
// City, blank, state, blank, ZIP.
constexpr size_t kCityLineLength = kCityLength + kStateLength + kZipLength + 2;

// One label's fields: NUL-terminated 8-bit text, byte for byte as the return
// stores it, trailing blanks removed.
struct LabelColumn {
  char firstName[kNameFieldLength + 1] = {};
  char lastName[kNameFieldLength + 1] = {};
  char spouseFirstName[kNameFieldLength + 1] = {};
  char spouseLastName[kNameFieldLength + 1] = {};
  char street[kStreetLength + 1] = {};
  char city[kCityLength + 1] = {};
  char state[kStateLength + 1] = {};
  char zip[kZipLength + 1] = {};
  char nameLine[kNameLineLength + 1] = {};  // composed when the row prints
};

// The row being gathered: the return gathered while gatheredCount is k fills
// column k. Columns from gatheredCount on are always empty.
struct LabelRow {
  int gatheredCount = 0;
  std::array<LabelColumn, kMaxLabelsAcross> columns{};
};

// The labels output of the run: opened by the first printed row, closed by
// finishLabelRun.
struct LabelOutput {
  std::unique_ptr<OutputFile> file;
  int rowsOnPage = 0;  // label rows on the current page
  char leftMargin[kMaxLeftMargin + 1] = {};  // the left margin as blanks
};

enum class LabelResult {
  kOk,
  kCannotOpen,   // the labels output cannot be opened
  kCannotWrite,  // a write to it failed, or the spooler refused the job
};

struct LabelOutcome {
  LabelResult result = LabelResult::kOk;
  Status status;  // the host's failure behind it, when there was one
};

// What gathering labels tells the run as it goes.
class LabelsReporter {
 public:
  virtual ~LabelsReporter() = default;
  // The return at `returnPath` is open and its fields are being read.
  virtual void gathering(const char* returnPath) = 0;
};

// Fills the left-margin string with `margin` blanks (0 to kMaxLeftMargin).
void setLeftMargin(LabelOutput& output, int margin);

// Reads the return at returnPath whole (as "r+b" would open it, never
// written; into `bytes`, room kept from one return to the next) and copies
// its name and address lines into column row.gatheredCount, then counts the
// return as gathered. A return that cannot be opened leaves the row as it
// was and gives the host's failure. A damaged record or a read error ends
// the reading; the fields found so far stay.
Status collectLabelData(FileSystem& fs, LabelsReporter& reporter, ByteBuffer& bytes, LabelRow& row,
                        const char* returnPath);

// Prints the row when it holds labelsAcross returns and empties it;
// otherwise does nothing. labelsPath (trailing blanks removed in place) names
// the labels output, opened by the first row printed. A row goes out in one
// write.
LabelOutcome emitLabelRow(LabelsDevice& device, const LabelLayout& layout, LabelRow& row, LabelOutput& output,
                          char* labelsPath);

// End of a labels run: prints a partly filled row with blank labels in the
// missing columns, ends the last page with a form feed when rows stand on it
// and page breaks are in use, and closes the labels output. A close that
// fails (a spooler that refused the job) is kCannotWrite.
LabelOutcome finishLabelRun(LabelsDevice& device, const LabelLayout& layout, LabelRow& row, LabelOutput& output,
                            char* labelsPath);

// Composes column.nameLine from its four name fields for label width W.
void composeNameLine(LabelColumn& column, int labelWidth);

// Builds one row's output in memory, so that it goes out in one write.
struct LabelText {
  // Top lines, three text lines of margin and three full columns, the empty
  // lines after them and a form feed, at the largest two-digit layout.
  static constexpr size_t kCapacity = 99 * 2 + 3 * (kMaxLeftMargin + kMaxLabelsAcross * (99 + 100) + 2) + 96 * 2 + 1;
  std::array<uint8_t, kCapacity> bytes{};
  size_t size = 0;
};

// Appends the characters of text, the NUL excluded.
void writeLabelText(LabelText& out, const char* text);
// Appends one column: exactly W characters of text (blank-filled or cut),
// then gap + 1 blanks.
void writeLabelColumn(LabelText& out, const LabelLayout& layout, const char* text);

}  // namespace rollfwd
