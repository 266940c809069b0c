// The conversion tables as transcribed in tests/data/tables/, apart from the
// compiled ones, for the tests that hold every row of the code against them.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fixtures.h"

namespace rollfwd {

struct TranscribedLine {
  int form;
  int oldLine;
  int newLine;  // -1: not carried
  char level;
  char kind;
};

struct TranscribedForm {
  int code;
  int newCode;
  char level;
};

// The rows of a transcription file, '#' lines left out; false when the file
// cannot be read or a row does not parse.
template <typename Row, typename Parse>
bool readTranscription(const std::string& name, std::vector<Row>& rows, Parse parse) {
  std::ifstream in(fixturePath("tables/" + name));
  if (!in) return false;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    Row row{};
    if (!parse(fields, row)) return false;
    rows.push_back(row);
  }
  return true;
}

inline std::vector<TranscribedLine> transcribedLineMap() {
  std::vector<TranscribedLine> rows;
  bool ok = readTranscription("line_map.txt", rows, [](std::istringstream& in, TranscribedLine& r) {
    return static_cast<bool>(in >> r.form >> r.oldLine >> r.newLine >> r.level >> r.kind);
  });
  return ok ? rows : std::vector<TranscribedLine>{};
}

inline std::vector<TranscribedForm> transcribedFormTable() {
  std::vector<TranscribedForm> rows;
  bool ok = readTranscription("form_table.txt", rows, [](std::istringstream& in, TranscribedForm& r) {
    return static_cast<bool>(in >> r.code >> r.newCode >> r.level);
  });
  return ok ? rows : std::vector<TranscribedForm>{};
}

}  // namespace rollfwd
