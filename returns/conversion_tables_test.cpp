/*
 * Checks the compiled form table and line map, and the index that finds a line's row in them. The
 * fixture builds one index; the tests then compare its lookups and the raw rows with worked
 * examples, with a plain walk of each block, and with a transcription of both tables loaded
 * through the testing helpers. Shape, merged lines and out-of-range codes have tests of their own,
 * so a failure there points at the kind of slip rather than at a single row.
 */
#include "returns/conversion_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "testing/table_transcription.h"

namespace rollfwd {
namespace {

class ConversionTablesTest : public ::testing::Test {
 protected:
  // gtest constructs the fixture anew for each test, so every test gets a freshly built index.
  LineIndex index = buildLineIndex();

  // Takes a 16-bit line so that tests can pass numbers above 255 and see them cut to their low 8
  // bits.
  int row(uint8_t form, uint16_t line) { return lookupLine(index, form, line); }
};

TEST_F(ConversionTablesTest, LineMapShape) {
  EXPECT_EQ(kLineMap[kLineMapRows].formCode, kLineMapEndCode);
  EXPECT_EQ(index.firstRow[1], 0);
  // Form 1 fills rows 0 to 133, so form 2 starts at 134.
  EXPECT_EQ(index.firstRow[2], 134);

  // Blocks are contiguous, in the documented order; the largest has 134 rows.
  const std::vector<int> order = {1,  2,  3,  4,  6,  7,  10, 11, 12, 46, 64, 13, 15, 18, 22, 24, 28,
                                  53, 31, 34, 36, 61, 38, 39, 40, 41, 42, 47, 43, 44, 48, 60, 65};
  std::vector<int> blocks;
  std::map<int, int> sizes;
  std::set<std::pair<int, int>> seen;
  for (int r = 0; r < kLineMapRows; ++r) {
    const LineMapRow& m = kLineMap[r];
    // A change of code opens a block. A form split in two would appear twice in `blocks`, and its
    // index entry would hold the later start, failing the check below at the earlier one.
    if (blocks.empty() || blocks.back() != m.formCode) {
      blocks.push_back(m.formCode);
      EXPECT_EQ(index.firstRow[m.formCode], r) << "form " << int(m.formCode);
    }
    ++sizes[m.formCode];
    // The index keeps only the first row of an old line within a block, so a second one could
    // never be looked up.
    EXPECT_TRUE(seen.insert({m.formCode, m.oldLine}).second)
        << "form " << int(m.formCode) << " has two rows for old line " << int(m.oldLine);
  }
  EXPECT_EQ(blocks, order);
  int largest = 0;
  for (auto [form, size] : sizes) largest = std::max(largest, size);
  EXPECT_EQ(largest, 134);
  EXPECT_EQ(sizes[1], 134);
}

TEST_F(ConversionTablesTest, ExamplesFromTheTable) {
  for (int old = 117; old <= 120; ++old) {
    int r = row(1, static_cast<uint16_t>(old));
    // Stops before kLineMap is read at -1. The rows are found although their level is '0': a
    // lookup does not filter by level.
    ASSERT_NE(r, kNoRow);
    EXPECT_EQ(rowNewLine(r), old + 3);
    EXPECT_EQ(kLineMap[r].level, '0');
    EXPECT_EQ(kLineMap[r].kind, '0');
  }
  EXPECT_EQ(rowNewLine(row(15, 64)), -1);
  EXPECT_EQ(rowNewLine(row(15, 74)), 64);
  EXPECT_EQ(rowNewLine(row(15, 78)), -1);
  EXPECT_EQ(rowNewLine(row(15, 88)), 78);
  int name = row(36, 0);
  ASSERT_NE(name, kNoRow);
  EXPECT_EQ(rowNewLine(name), 0);
  EXPECT_EQ(kLineMap[name].level, '2');
  EXPECT_EQ(kLineMap[name].kind, 'A');
  // Rows out of line order within a block are still found.
  EXPECT_EQ(rowNewLine(row(3, 43)), 36);
  EXPECT_EQ(rowNewLine(row(1, 225)), 213);
  int first = row(1, 0);
  ASSERT_NE(first, kNoRow);
  EXPECT_EQ(kLineMap[first].level, '1');
}

TEST_F(ConversionTablesTest, MergedNewLines) {
  std::map<std::pair<int, int>, std::vector<int>> sources;
  for (int r = 0; r < kLineMapRows; ++r) {
    // Rows that are not carried are left out, or their shared -1 would look like a merge.
    if (kLineMap[r].newLine >= 0) sources[{kLineMap[r].formCode, kLineMap[r].newLine}].push_back(kLineMap[r].oldLine);
  }
  std::map<std::pair<int, int>, std::vector<int>> merged;
  for (auto& [key, olds] : sources) {
    if (olds.size() > 1) merged[key] = olds;
  }
  std::map<std::pair<int, int>, std::vector<int>> expected = {
      {{31, 26}, {24, 26}}, {{48, 18}, {18, 19}}, {{48, 21}, {21, 25}}};
  EXPECT_EQ(merged, expected);
}

TEST_F(ConversionTablesTest, LookupsStayInsideTheTables) {
  // Low 8 bits of the line take part.
  EXPECT_EQ(row(1, 257), row(1, 1));
  EXPECT_EQ(rowNewLine(row(1, 257)), 1);
  // Forms without a block find nothing, and no byte value reads outside.
  for (int line = 0; line < 256; ++line) {
    // A form without a block keeps firstRow 0, which is form 1's first row, so the lookup must
    // answer kNoRow rather than that row.
    EXPECT_EQ(row(5, static_cast<uint16_t>(line)), kNoRow);
    EXPECT_EQ(row(70, static_cast<uint16_t>(line)), kNoRow);
    EXPECT_EQ(row(0, static_cast<uint16_t>(line)), kNoRow);
  }
  for (int form = 72; form < 256; ++form) {
    auto code = static_cast<uint8_t>(form);
    EXPECT_EQ(row(code, 0), kNoRow);
    EXPECT_EQ(formLevel(code), '0');
    EXPECT_EQ(newFormCode(code), code);
  }
  EXPECT_EQ(rowNewLine(kNoRow), -1);
  // This is the end row's place. Its newLine is 0, so only the range check in rowNewLine makes the
  // answer -1.
  EXPECT_EQ(rowNewLine(kLineMapRows), -1);
}

// The index answers every lookup as a walk of the form's block from its
// first row would: the row whose old line matches, before another form's row
// or the end row.
TEST_F(ConversionTablesTest, IndexedLookupEqualsTheBlockWalk) {
  for (int form = 0; form < kFormTableRows; ++form) {
    for (int line = 0; line < 256; ++line) {
      int walked = kNoRow;
      for (int r = index.firstRow[form]; r <= kLineMapRows; ++r) {
        // For a form without a block the walk starts at row 0, meets form 1 and ends at once,
        // leaving kNoRow.
        if (kLineMap[r].formCode >= kLineMapEndCode || kLineMap[r].formCode != form) break;
        if (kLineMap[r].oldLine == line) {
          walked = r;
          break;
        }
      }
      // Adding 512 leaves the low 8 bits alone (5 becomes 517, which is cut back to 5), so each
      // lookup tests the masking too.
      ASSERT_EQ(row(static_cast<uint8_t>(form), static_cast<uint16_t>(line + 512)), walked)
          << "form " << form << " line " << line;
    }
  }
}

TEST_F(ConversionTablesTest, FormTable) {
  std::string levels;
  for (int code = 0; code < kFormTableRows; ++code) {
    EXPECT_EQ(kFormTable[code].formCode, code);
    EXPECT_EQ(newFormCode(static_cast<uint8_t>(code)), code);
    levels += formLevel(static_cast<uint8_t>(code));
  }
  // Ten codes to a string, so the fourth covers 30 to 39 and its second character is the level of
  // form 31.
  EXPECT_EQ(levels,
            "0112202200"
            "2222020020"
            "0020200020"
            "0200202022"
            "2212202220"
            "0002000000"
            "2200220000"
            "22");
}

// Every row of both compiled tables against the transcription, so that a
// slip in one row's shift, level or kind, or in the order of the rows, shows.
TEST_F(ConversionTablesTest, EveryRowEqualsTheTranscription) {
  std::vector<TranscribedLine> lines = transcribedLineMap();
  // Must hold before the loop, which reads both tables by the same row number; the end row is not
  // counted.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLineMapRows)) << fixturePath("tables/line_map.txt");
  for (int r = 0; r < kLineMapRows; ++r) {
    const LineMapRow& m = kLineMap[r];
    const TranscribedLine& t = lines[static_cast<size_t>(r)];
    SCOPED_TRACE("row " + std::to_string(r) + ": form " + std::to_string(t.form) + " line " +
                 std::to_string(t.oldLine));
    EXPECT_EQ(m.formCode, t.form);
    EXPECT_EQ(m.oldLine, t.oldLine);
    EXPECT_EQ(m.newLine, t.newLine);
    EXPECT_EQ(m.level, t.level);
    EXPECT_EQ(m.kind, t.kind);
  }

  std::vector<TranscribedForm> forms = transcribedFormTable();
  ASSERT_EQ(forms.size(), static_cast<size_t>(kFormTableRows)) << fixturePath("tables/form_table.txt");
  for (const TranscribedForm& t : forms) {
    SCOPED_TRACE("form " + std::to_string(t.code));
    // Matched by code, not by position, unlike the line map rows above.
    const FormTableRow& f = kFormTable[static_cast<size_t>(t.code)];
    EXPECT_EQ(f.formCode, t.code);
    EXPECT_EQ(f.newFormCode, t.newCode);
    EXPECT_EQ(f.level, t.level);
    EXPECT_EQ(f.zero, 0);
    EXPECT_EQ(f.firstRow, 0);
  }
}

}  // namespace
}  // namespace rollfwd
