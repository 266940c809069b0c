// One return that holds a data record for every old line of every form the
// LineMap knows, converted at both levels. What each record must become, its
// new line, its value and whether it is carried, follows from the
// transcription of the table in tests/data/tables/, so a wrong row in the
// compiled table shows as a wrong record in a real conversion.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "returns/conversion_tables.h"
#include "testing/table_transcription.h"
#include "tools/return_check.h"
#include "tools/return_text.h"

namespace rollfwd {
namespace {

// A text for kind 'A', which loses its last ten characters.
const std::string kLongText = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";

// A distinct amount for every (form, old line).
int amountOf(int form, int oldLine) { return form * 1000 + oldLine + 1; }

// The new lines fed by a running sum: the old lines whose amounts they add.
const std::map<std::pair<int, int>, std::vector<int>> kSums = {
    {{48, 25}, {21, 25}}, {{15, 74}, {64, 74}}, {{15, 88}, {78, 88}}, {{31, 26}, {24, 26}}};

struct Record {
  int form;
  int line;
  std::string value;  // "amount=N" or "text=..."
  bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << "form " << r.form << " line " << r.line << " " << r.value;
}

// The forms, and the rows of each, in table order.
std::vector<std::pair<int, std::vector<TranscribedLine>>> formsInTableOrder(const std::vector<TranscribedLine>& rows) {
  std::vector<std::pair<int, std::vector<TranscribedLine>>> forms;
  for (const TranscribedLine& row : rows) {
    if (forms.empty() || forms.back().first != row.form) forms.push_back({row.form, {}});
    forms.back().second.push_back(row);
  }
  return forms;
}

std::string oldReturnText(const std::vector<TranscribedLine>& rows) {
  std::string text = "header stamp=\"TAXPREP2\"\n";
  int copy = 0;
  for (const auto& [form, lines] : formsInTableOrder(rows)) {
    text += "form code=" + std::to_string(form) + " copy=1 nextCopy=" + std::to_string(copy++) + "\n";
    for (const TranscribedLine& row : lines) {
      text += "data line=" + std::to_string(row.oldLine) + " ";
      text += row.kind == 'A' ? "text=\"" + kLongText + "\"" : "amount=" + std::to_string(amountOf(form, row.oldLine));
      text += "\n";
    }
  }
  return text + "end\n";
}

// What the conversion at `level` must write for the transcribed rows.
std::vector<Record> expectedRecords(const std::vector<TranscribedLine>& rows, char level,
                                    const std::vector<TranscribedForm>& formTable) {
  std::vector<Record> records;
  for (const TranscribedLine& row : rows) {
    char formLevel = formTable[static_cast<size_t>(row.form)].level;
    if (formLevel == '0' || formLevel > level) continue;
    // Level '0' lines survive only to hold a link, and these hold none.
    if (row.newLine == -1 || row.level == '0' || row.level > level) continue;
    std::string value;
    if (row.kind == 'A') {
      value = "text=\"" + kLongText.substr(0, kLongText.size() - 10) + "\"";
    } else {
      int amount = amountOf(row.form, row.oldLine);
      if (auto sum = kSums.find({row.form, row.oldLine}); sum != kSums.end()) {
        amount = 0;
        for (int old : sum->second) amount += amountOf(row.form, old);
      }
      value = "amount=" + std::to_string(amount);
    }
    records.push_back({row.form, row.newLine, value});
  }
  return records;
}

// The form codes and the data records of a return, from its text form.
std::vector<Record> dataRecords(const std::string& text, std::set<int>& forms) {
  std::vector<Record> records;
  std::istringstream lines(text);
  std::string line;
  int form = -1;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword, field;
    words >> keyword;
    if (keyword == "form") {
      words >> field;
      form = std::stoi(field.substr(field.find('=') + 1));
      forms.insert(form);
    } else if (keyword == "data") {
      Record r{form, -1, ""};
      while (words >> field) {
        if (field.rfind("line=", 0) == 0) r.line = std::stoi(field.substr(5));
        if (field.rfind("amount=", 0) == 0 || field.rfind("text=", 0) == 0) r.value = field;
      }
      records.push_back(r);
    }
  }
  return records;
}

class LineMapConversionTest : public testing::TestWithParam<char> {};

TEST_P(LineMapConversionTest, EveryOldLineBecomesWhatTheTableSays) {
  const char level = GetParam();
  std::vector<TranscribedLine> rows = transcribedLineMap();
  std::vector<TranscribedForm> formTable = transcribedFormTable();
  ASSERT_EQ(rows.size(), static_cast<size_t>(kLineMapRows));
  ASSERT_EQ(formTable.size(), static_cast<size_t>(kFormTableRows));

  std::vector<uint8_t> old;
  std::string error;
  ASSERT_TRUE(buildReturnFromText(oldReturnText(rows), old, error)) << error;
  std::vector<uint8_t> converted;
  ASSERT_EQ(convertInMemory(old, level, converted), ConversionResult::kConverted);

  std::set<int> forms;
  std::vector<Record> written = dataRecords(dumpReturnAsText(converted), forms);
  std::vector<Record> expected = expectedRecords(rows, level, formTable);
  // Record by record, so that a failure names the line that went wrong.
  for (size_t i = 0; i < std::max(written.size(), expected.size()); ++i) {
    ASSERT_LT(i, written.size()) << "missing from the new return: " << expected[i];
    ASSERT_LT(i, expected.size()) << "not expected in the new return: " << written[i];
    ASSERT_EQ(written[i], expected[i]) << "record " << i;
  }

  // The forms that survive are those the form levels carry.
  std::set<int> carried;
  for (const auto& [form, lines] : formsInTableOrder(rows)) {
    char formLevel = formTable[static_cast<size_t>(form)].level;
    if (formLevel != '0' && formLevel <= level) carried.insert(form);
  }
  EXPECT_EQ(forms, carried);
}

INSTANTIATE_TEST_SUITE_P(BothLevels, LineMapConversionTest, testing::Values('1', '2'),
                         [](const testing::TestParamInfo<char>& info) {
                           return std::string("Level") + info.param;
                         });

}  // namespace
}  // namespace rollfwd
