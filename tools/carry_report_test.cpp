// The carry report's line for each thing the conversion can do with a record,
// on small returns: every case gives a return in the text form, the level
// and the lines the report must hold, in order.
#include "tools/carry_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/return_text.h"

namespace rollfwd {
namespace {

struct CarryCase {
  const char* what;
  ConversionLevel level;
  std::string text;
  // Text lines, in report order. One that starts with '@' is compared
  // whole; any other without the offset column.
  std::vector<std::string> lines;
  // Pieces of the JSON report, each within one line, in order.
  std::vector<std::string> json = {};
};

std::string withoutOffset(const std::string& line) {
  if (line.empty() || line[0] != '@') return line;
  size_t at = line.find_first_not_of(' ', line.find(' '));
  return at == std::string::npos ? line : line.substr(at);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// A form 1 whose line 0 carries, so that the return converts.
const std::string kMain =
    "header stamp=\"RETURN92\"\n"
    "form code=1 title=\"MAIN\"\n"
    "data line=0 text=\"JOHN\"\n";

// A form 4 under form 1 line 31. An old statement form 41 under its line 30
// feeds list 1 (statement form 70), under its line 80 list 2 (form 71).
const std::string kSchedule =
    "data line=31 link=1 amount=0\n"
    "form code=4 parentCode=1 parentCopy=1 parentLine=31\n"
    "data line=0 amount=1200\n";

std::string formsOf(int count) {
  std::string text;
  for (int copy = 1; copy <= count; ++copy) text += "form code=10 copy=" + std::to_string(copy) + "\n";
  return text;
}

const std::string kSummaryConverted = "result: converted (status 0)";

std::vector<CarryCase> carryCases() {
  return {
      {"a header and a form carried as they are", '2', kMain + "end\ntrailer old\n",
       {"@0       header: copied, stamp replaced",
        "@41      form 1 copy 1: kept as form 1 copy 1 at index 0, no parent",
        "@82      data form 1 line 0: carried to form 1 line 0 (unchanged)",
        "@94      end: end record and new trailer written",
        "summary: forms 1 kept, 0 removed; lines 1 carried, 0 summed, 0 zeroed, 0 dropped, 0 moved; " +
            kSummaryConverted},
       {"{\"offset\":0,\"record\":\"header\",\"fate\":\"copied\"}",
        "{\"offset\":41,\"record\":\"form\",\"form\":1,\"copy\":1,\"fate\":\"kept\",\"newForm\":1,\"newCopy\":1,"
        "\"newIndex\":0,\"parentForm\":0,\"parentCopy\":0,\"parentLine\":0,\"links\":[]}",
        "\"line\":0,\"fate\":\"carried\",\"newForm\":1,\"newLine\":0,\"total\":0,\"kind\":\"0\"}",
        "{\"offset\":94,\"record\":\"end\",\"fate\":\"written\"}",
        "{\"summary\":true,\"formsKept\":1,\"formsRemoved\":0,\"linesCarried\":1,\"linesSummed\":0,"
        "\"linesZeroed\":0,\"linesDropped\":0,\"linesMoved\":0,\"status\":0,\"result\":\"converted\"}"}},

      // Removing a copy renumbers the copies after it; a parent line takes
      // its new number.
      {"a form kept at level 2, renumbered after a removed copy", '2',
       kMain + "form code=10 copy=1 parentCode=1 parentCopy=1 parentLine=27\n"
               "form code=10 copy=2 parentCode=1 parentCopy=1 parentLine=142\n"
               "data line=91 amount=5\n"
               "end\n",
       {"form 10 copy 1: removed: the line it hangs on is not carried",
        "form 10 copy 2: kept as form 10 copy 1 at index 1, parent form 1 copy 1 line 145",
        "data form 10 line 91: carried to form 10 line 7 (unchanged)",
        "summary: forms 2 kept, 1 removed; lines 2 carried, 0 summed, 0 zeroed, 0 dropped, 0 moved; " +
            kSummaryConverted},
       {"\"form\":10,\"copy\":1,\"fate\":\"removed\",\"why\":\"parentLineNotCarried\"}",
        "\"form\":10,\"copy\":2,\"fate\":\"kept\",\"newForm\":10,\"newCopy\":1,\"newIndex\":1,"
        "\"parentForm\":1,\"parentCopy\":1,\"parentLine\":145,\"links\":[]}"}},
      {"a form of level 2 removed at level 1", '1',
       kMain + "form code=10 parentCode=1 parentCopy=1 parentLine=30\ndata line=0 text=\"ACME\"\nend\n",
       {"form 10 copy 1: removed: its level is above the conversion level",
        "data form 10 line 0: dropped: its form was removed",
        "summary: forms 1 kept, 1 removed; lines 1 carried, 0 summed, 0 zeroed, 1 dropped, 0 moved; " +
            kSummaryConverted},
       {"\"form\":10,\"copy\":1,\"fate\":\"removed\",\"why\":\"level\"}",
        "\"line\":0,\"fate\":\"dropped\",\"why\":\"formRemoved\"}"}},

      // Form 48 line 11 answered yes removes its form, and with it the form
      // hanging on it; at level 1 the form's level removes it first.
      {"a removal mark, and the form hanging on the marked form", '2',
       kMain + "form code=48\n"
               "data line=11 kind=3 box=\"Y\"\n"
               "form code=10 parentCode=48 parentCopy=1 parentLine=0\n"
               "form code=48 copy=2\n"
               "data line=11 kind=3 box=\"N\"\n"
               "end\n",
       {"form 48 copy 1: removed: a removal mark", "data form 48 line 11: dropped: its form was removed",
        "form 10 copy 1: removed: the form it hangs on was removed",
        "form 48 copy 2: kept as form 48 copy 1 at index 1, no parent",
        "data form 48 line 11: carried to form 48 line 11 (unchanged)",
        "summary: forms 2 kept, 2 removed; lines 2 carried, 0 summed, 0 zeroed, 1 dropped, 0 moved; " +
            kSummaryConverted},
       {"\"form\":48,\"copy\":1,\"fate\":\"removed\",\"why\":\"removalMark\"}",
        "\"form\":10,\"copy\":1,\"fate\":\"removed\",\"why\":\"parentRemoved\"}"}},
      {"a marked form at level 1: its level removes it", '1',
       kMain + "form code=48\ndata line=11 kind=3 box=\"Y\"\nend\n",
       {"form 48 copy 1: removed: its level is above the conversion level"}},

      {"no form survives: nothing is written", '2',
       "header\nform code=5\ndata line=0 text=\"GONE\"\nend\ntrailer old\n",
       {"@0       header: not written", "form 5 copy 1: removed: the new year does not carry the form",
        "data form 5 line 0: dropped: its form was removed", "end: not written",
        "summary: forms 0 kept, 1 removed; lines 0 carried, 0 summed, 0 zeroed, 1 dropped, 0 moved; "
        "result: no form survives (status 0)"},
       {"{\"offset\":0,\"record\":\"header\",\"fate\":\"notWritten\"}", "\"record\":\"end\",\"fate\":\"notWritten\"}",
        "\"status\":0,\"result\":\"no form survives\"}"}},

      // The data records of a kept form: one for each way a line is
      // dropped, and the 120-byte limit on each side.
      {"data lines dropped, and the longest record written", '2',
       kMain + "data line=27 amount=1\n"  // no row
               "data line=1 text=\"" + std::string(112, 'S') + "\"\n"  // 120 bytes
               "data line=18 text=\"" + std::string(113, 'T') + "\"\n"  // 121 bytes
               "data line=117 amount=77\n"  // level 0, links to nothing
               "data line=127 amount=9\n"   // level 2
               "form code=15\n"
               "data line=78 amount=40\n"  // no new number
               "end\n",
       {"data form 1 line 27: dropped: the line is not in the table",
        "data form 1 line 1: carried to form 1 line 1 (unchanged)",
        "data form 1 line 18: dropped: the record would be longer than 120 bytes",
        "data form 1 line 117: dropped: the line's level does not carry it",
        "data form 1 line 127: carried to form 1 line 130 (unchanged)",
        "data form 15 line 78: dropped: the line has no new number, its amount stays in the running sum (40 so far)",
        "summary: forms 2 kept, 0 removed; lines 3 carried, 0 summed, 0 zeroed, 4 dropped, 0 moved; " +
            kSummaryConverted},
       {"\"line\":27,\"fate\":\"dropped\",\"why\":\"notInTable\"}", "\"line\":18,\"fate\":\"dropped\",\"why\":\"tooLong\"}",
        "\"line\":117,\"fate\":\"dropped\",\"why\":\"level\"}",
        "\"line\":78,\"fate\":\"dropped\",\"why\":\"notCarried\",\"runningSum\":40}"}},
      {"a level-2 line of a level-1 form at level 1", '1', kMain + "data line=127 amount=9\nend\n",
       {"data form 1 line 127: dropped: the line's level does not carry it"}},

      // Form 48 line 25 adds to line 21, which only starts the sum (level
      // 0: written, amount cleared, only to hold a link); each copy of the
      // form starts afresh.
      {"running sums", '2',
       kMain + "form code=48\n"
               "data line=21 amount=100\n"
               "data line=25 amount=50\n"
               "form code=48 copy=2\n"
               "data line=21 link=1 amount=5\n"
               "data line=25 amount=7\n"
               "form code=10 parentCode=48 parentCopy=2 parentLine=21\n"
               "end\n",
       {"data form 48 line 21: dropped: the line's level does not carry it, its amount stays in the running sum "
        "(100 so far)",
        "data form 48 line 25: summed into form 48 line 21, total 150",
        "data form 48 line 21: zeroed by its line's level, written to form 48 line 21 to hold its link, its amount "
        "stays in the running sum (5 so far)",
        "data form 48 line 25: summed into form 48 line 21, total 12",
        "summary: forms 4 kept, 0 removed; lines 1 carried, 2 summed, 1 zeroed, 1 dropped, 0 moved; " +
            kSummaryConverted},
       {"\"line\":21,\"fate\":\"dropped\",\"why\":\"level\",\"runningSum\":100}",
        "\"line\":25,\"fate\":\"summed\",\"newForm\":48,\"newLine\":21,\"total\":150,\"kind\":\"0\"}",
        "\"line\":21,\"fate\":\"zeroed\",\"newForm\":48,\"newLine\":21,\"total\":0,\"kind\":\"0\",\"runningSum\":5}",
        "\"line\":25,\"fate\":\"summed\",\"newForm\":48,\"newLine\":21,\"total\":12,\"kind\":\"0\"}",
        "\"linesSummed\":2,"}},

      // The sum is worked on four bytes; a record with fewer value bytes
      // keeps only those, so the report gives the total it holds.
      {"running sums into short amounts", '2',
       kMain + "form code=48\n"
               "data line=21 amount=1000\n"
               "data line=25 kind=5 hex=05\n"
               "form code=15\n"
               "data line=78 amount=1005\n"
               "data line=88 kind=5\n"
               "end\n",
       {"data form 48 line 25: summed into form 48 line 21, total 237 (the record holds 1 byte of the sum 1005)",
        "data form 15 line 88: summed into form 15 line 78, no amount (the record holds no value byte; the sum is "
        "1005)"},
       {"\"line\":25,\"fate\":\"summed\",\"newForm\":48,\"newLine\":21,\"total\":237,\"kind\":\"0\","
        "\"amountBytes\":1,\"runningSum\":1005}",
        "\"line\":88,\"fate\":\"summed\",\"newForm\":15,\"newLine\":78,\"total\":0,\"kind\":\"0\","
        "\"amountBytes\":0,\"runningSum\":1005}"}},

      // Form 1 line 117 has level 0: at level 2 it is written, amount
      // cleared, only because it links to a kept form.
      {"a level-0 line that links to a kept form, at level 2", '2',
       kMain + "data line=117 link=1 amount=77\n"
               "form code=10 parentCode=1 parentCopy=1 parentLine=117\n"
               "end\n",
       {"data form 1 line 117: zeroed by its line's level, written to form 1 line 120 to hold its link",
        "form 10 copy 1: kept as form 10 copy 1 at index 1, parent form 1 copy 1 line 120",
        "summary: forms 2 kept, 0 removed; lines 1 carried, 0 summed, 1 zeroed, 0 dropped, 0 moved; " +
            kSummaryConverted},
       {"\"line\":117,\"fate\":\"zeroed\",\"newForm\":1,\"newLine\":120,\"total\":0,\"kind\":\"0\"}"}},
      {"the same line at level 1", '1',
       kMain + "data line=117 link=1 amount=77\n"
               "form code=10 parentCode=1 parentCopy=1 parentLine=117\n"
               "end\n",
       {"data form 1 line 117: dropped: the line's level does not carry it",
        "form 10 copy 1: removed: its level is above the conversion level"}},

      // Descriptions of an old form 41 under form 4 line 30 become the rows
      // of statement form 70: line 2r+1 is row r's text, line 2r+2 its
      // second line; a row keeps the last text filed into it. The row count
      // is the row filed last, so line 5 (row 2) before line 3 (row 1) lies
      // past it.
      {"statement rows of list 1", '2',
       kMain + kSchedule +
           "form code=41 parentCode=4 parentCopy=1 parentLine=30\n"
           "data line=0 text=\"TITLE\"\n"
           "data line=3 text=\"FIRST\"\n"
           "data line=5 text=\"POSTAGE\"\n"
           "data line=3 text=\"OFFICE SUPPLIES\"\n"
           "data line=4 text=\"paper\"\n"
           "end\n",
       {"form 4 copy 1: kept as form 4 copy 1 at index 1, parent form 1 copy 1 line 31; link line 28 to the "
        "statement form at index 2",
        "data form 4 line 0: carried to form 4 line 1 (unchanged)",
        "form 41 copy 1: removed: the line it hangs on is not carried",
        "data form 41 line 0: dropped: no statement row takes the line",
        "data form 41 line 3: dropped: a later line replaces its text in statement form 70 row 1",
        "data form 41 line 5: dropped: statement form 70 row 2: its row lies past the last",
        "data form 41 line 3: moved to statement form 70 as row 1",
        "data form 41 line 4: dropped: the second line of statement form 70 row 1",
        "end: end record and new trailer written", "statement form 70 appended at index 2 with rows 1 to 1",
        "summary: forms 2 kept, 1 removed; lines 3 carried, 0 summed, 0 zeroed, 4 dropped, 1 moved; " +
            kSummaryConverted},
       {"\"links\":[{\"line\":28,\"link\":2}]}",
        "\"line\":3,\"fate\":\"dropped\",\"why\":\"replaced\",\"statementForm\":70,\"row\":1}",
        "\"line\":5,\"fate\":\"dropped\",\"why\":\"statementNotWritten\",\"statementForm\":70,\"row\":2}",
        "\"line\":3,\"fate\":\"moved\",\"statementForm\":70,\"row\":1}",
        "{\"appended\":\"statementForm\",\"form\":70,\"newIndex\":2,\"rows\":1}", "\"linesMoved\":1,"}},
      {"statement rows at level 1: no statement form", '1',
       kMain + kSchedule + "form code=41 parentCode=4 parentCopy=1 parentLine=30\ndata line=3 text=\"POSTAGE\"\nend\n",
       {"form 4 copy 1: removed: its level is above the conversion level",
        "form 41 copy 1: removed: the form it hangs on was removed",
        "data form 41 line 3: dropped: statement form 70 row 1: its statement form is not written",
        "end: end record and new trailer written",
        "summary: forms 1 kept, 2 removed; lines 2 carried, 0 summed, 0 zeroed, 2 dropped, 0 moved; " +
            kSummaryConverted}},
      // Both lists: form 70 is appended first, form 71 after it, and form 4
      // links each; a return that does not start with form 1 hangs list 2
      // on form 38 line 77.
      {"statement rows of both lists", '2',
       kMain + kSchedule +
           "form code=41 parentCode=4 parentCopy=1 parentLine=30\ndata line=3 text=\"POSTAGE\"\n"
           "form code=41 copy=2 parentCode=4 parentCopy=1 parentLine=80\ndata line=7 text=\"RENT\"\n"
           "end\n",
       {"form 4 copy 1: kept as form 4 copy 1 at index 1, parent form 1 copy 1 line 31; link line 28 to the "
        "statement form at index 2; link line 88 to the statement form at index 3",
        "data form 41 line 3: moved to statement form 70 as row 1",
        "data form 41 line 7: moved to statement form 71 as row 3",
        "statement form 70 appended at index 2 with rows 1 to 1",
        "statement form 71 appended at index 3 with rows 1 to 3"},
       {"\"links\":[{\"line\":28,\"link\":2},{\"line\":88,\"link\":3}]}"}},
      {"statement rows under form 38", '2',
       "header\nform code=38\ndata line=0 amount=3\n"
       "form code=41 parentCode=38 parentCopy=1 parentLine=52\ndata line=3 text=\"DUES\"\nend\n",
       {"form 38 copy 1: kept as form 38 copy 1 at index 0, no parent; link line 77 to the statement form at index 1",
        "data form 41 line 3: moved to statement form 71 as row 1",
        "statement form 71 appended at index 1 with rows 1 to 1"}},

      // A return the conversion refuses: the result names the record, and
      // no record, a statement line neither, is said to go anywhere.
      {"a record too short to frame", '2',
       kMain + "record type=D hex=00\ndata line=1 text=\"SMITH\"\nend\n",
       {"@0       header: not written", "form 1 copy 1: not converted: the return is damaged",
        "data form 1 line 0: not converted: the return is damaged",
        "summary: forms 0 kept, 0 removed; lines 0 carried, 0 summed, 0 zeroed, 0 dropped, 0 moved; result: damaged: "
        "record 4 at offset 94: data record shorter than 7 bytes (status 7)"},
       {"\"status\":7,\"result\":\"damaged\"}"}},
      {"more forms than a return holds", '2', kMain + kSchedule +
           "form code=41 parentCode=4 parentCopy=1 parentLine=30\ndata line=3 text=\"POSTAGE\"\n" + formsOf(98) +
           "end\n",
       {"form 1 copy 1: not converted: the return is damaged",
        "data form 41 line 3: not converted: the return is damaged",
        "form 10 copy 98: not converted: the return is damaged",
        "summary: forms 0 kept, 0 removed; lines 0 carried, 0 summed, 0 zeroed, 0 dropped, 0 moved; result: "
        "damaged: record 106 at offset 4190: form 101, more than a return holds (100) (status 7)"}},
      {"a hundred forms still convert", '1', kMain + formsOf(99) + "end\n",
       {"form 10 copy 99: removed: its level is above the conversion level", "end: end record and new trailer written",
        "summary: forms 1 kept, 99 removed; lines 1 carried, 0 summed, 0 zeroed, 0 dropped, 0 moved; " +
            kSummaryConverted}},
  };
}

// The first of `expected` missing from `lines` in order, or "" when all are
// there; `matches` compares one report line with one expected line.
template <typename Matches>
std::string firstMissing(const std::vector<std::string>& lines, const std::vector<std::string>& expected,
                         Matches matches) {
  size_t at = 0;
  for (const std::string& want : expected) {
    while (at < lines.size() && !matches(lines[at], want)) ++at;
    if (at == lines.size()) return want;
    ++at;
  }
  return "";
}

TEST(CarryReportTest, SaysWhatBecomesOfEachRecord) {
  for (const CarryCase& c : carryCases()) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(buildReturnFromText(c.text, bytes, error)) << error;
    CarryReport text = reportCarry(bytes, c.level, false);
    EXPECT_EQ(firstMissing(text.lines, c.lines,
                           [](const std::string& line, const std::string& want) {
                             return (want[0] == '@' ? line : withoutOffset(line)) == want;
                           }),
              "")
        << "missing or out of order, in:\n"
        << joined(text.lines);

    // The JSON report tells the same facts, a line for a line.
    CarryReport json = reportCarry(bytes, c.level, true);
    EXPECT_EQ(json.lines.size(), text.lines.size());
    EXPECT_EQ(json.newRecords, text.newRecords);
    EXPECT_EQ(firstMissing(json.lines, c.json,
                           [](const std::string& line, const std::string& want) {
                             return line.find(want) != std::string::npos;
                           }),
              "")
        << "missing or out of order, in:\n"
        << joined(json.lines);
  }
}

}  // namespace
}  // namespace rollfwd
