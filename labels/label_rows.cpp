// Printing full label rows: name, street and city lines side by side, the
// empty lines of each label, top lines and form feeds per page.
#include <algorithm>
#include <cstring>

#include "console/text.h"
#include "host/dos_names.h"
#include "labels/labels.h"

namespace rollfwd {

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr uint8_t kFormFeed = 0x0C;

// Appends `text` to the NUL-terminated `line` of capacity `size` bytes.
template <size_t N>
void append(char (&line)[N], const char* text) {
  size_t n = std::strlen(line);
  while (*text != '\0' && n + 1 < N) line[n++] = *text++;
  line[n] = '\0';
}

bool isBlankOnly(const char* text) {
  while (*text == ' ') ++text;
  return *text == '\0';
}

// The surname key: the characters before the first comma; without a comma,
// before the first blank; with neither, the whole field.
size_t surnameKeyLength(const char* name) {
  const char* comma = std::strchr(name, ',');
  if (comma != nullptr) return static_cast<size_t>(comma - name);
  const char* blank = std::strchr(name, ' ');
  return blank != nullptr ? static_cast<size_t>(blank - name) : std::strlen(name);
}

// An empty spouse key counts as the same surname.
bool surnamesDiffer(const char* lastName, const char* spouseLastName) {
  size_t spouseKey = surnameKeyLength(spouseLastName);
  if (spouseKey == 0) return false;
  if (surnameKeyLength(lastName) != spouseKey) return true;
  for (size_t i = 0; i < spouseKey; ++i) {
    if (upperAscii(lastName[i]) != upperAscii(spouseLastName[i])) return true;
  }
  return false;
}

void add(LabelText& out, const uint8_t* data, size_t n) {
  n = std::min(n, out.bytes.size() - out.size);
  std::memcpy(out.bytes.data() + out.size, data, n);
  out.size += n;
}

void addRepeated(LabelText& out, uint8_t byte, int count) {
  for (int i = 0; i < count; ++i) add(out, &byte, 1);
}

void addLineEnds(LabelText& out, int count) {
  for (int i = 0; i < count; ++i) writeLabelText(out, kLineEnd);
}

void cityLineOf(const LabelColumn& column, char (&line)[kCityLineLength + 1]) {
  line[0] = '\0';
  append(line, column.city);
  trimRight(line);
  append(line, " ");
  append(line, column.state);
  append(line, " ");
  append(line, column.zip);
}

// A failed write leaves nothing sound to add to; the output is closed, so
// that a spooler says why it stopped taking the job: its own words say more
// than the pipe's error.
LabelOutcome writeOrFail(LabelOutput& output, const LabelText& text) {
  if (text.size == 0) return {};
  Status status = output.file->write(text.bytes.data(), text.size);
  if (status.ok()) return {};
  Status closed = output.file->close();
  output.file.reset();
  if (!closed.message.empty()) status = closed;
  return {LabelResult::kCannotWrite, status};
}

int acrossOf(const LabelLayout& layout) { return std::clamp(layout.labelsAcross, 1, kMaxLabelsAcross); }

}  // namespace

void setLeftMargin(LabelOutput& output, int margin) {
  int n = std::clamp(margin, 0, kMaxLeftMargin);
  std::memset(output.leftMargin, ' ', static_cast<size_t>(n));
  output.leftMargin[n] = '\0';
}

void composeNameLine(LabelColumn& column, int labelWidth) {
  char(&line)[kNameLineLength + 1] = column.nameLine;
  line[0] = '\0';
  append(line, column.firstName);
  trimRight(line);
  if (isBlankOnly(column.spouseFirstName)) {
    append(line, " ");
    append(line, column.lastName);
    trimRight(line);
  } else {
    bool differ = surnamesDiffer(column.lastName, column.spouseLastName);
    if (differ) {
      append(line, " ");
      append(line, column.lastName);
      trimRight(line);
    }
    append(line, " & ");
    append(line, column.spouseFirstName);
    trimRight(line);
    append(line, " ");
    append(line, differ ? column.spouseLastName : column.lastName);
    trimRight(line);
  }
  // Too long for the label: fall back to the filer's own name.
  if (static_cast<long>(std::strlen(line)) >= labelWidth) {
    line[0] = '\0';
    append(line, column.firstName);
    append(line, " ");
    append(line, column.lastName);
  }
  long room = std::max(labelWidth - 1, 0);
  if (static_cast<long>(std::strlen(line)) > room) line[room] = '\0';
}

void writeLabelText(LabelText& out, const char* text) {
  add(out, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void writeLabelColumn(LabelText& out, const LabelLayout& layout, const char* text) {
  size_t length = std::strlen(text);
  for (int i = 0; i < layout.labelWidth; ++i) {
    size_t at = static_cast<size_t>(i);
    uint8_t c = at < length ? static_cast<uint8_t>(text[at]) : ' ';
    add(out, &c, 1);
  }
  addRepeated(out, ' ', layout.gap + 1);
}

LabelOutcome emitLabelRow(LabelsDevice& device, const LabelLayout& layout, LabelRow& row, LabelOutput& output,
                          char* labelsPath) {
  int across = acrossOf(layout);
  if (row.gatheredCount < across) return {};
  trimRight(labelsPath);
  if (output.file == nullptr) {
    if (Status status = device.openLabelsOutput(labelsPath, output.file); !status.ok()) {
      return {LabelResult::kCannotOpen, status};
    }
  }
  for (int i = 0; i < across; ++i) composeNameLine(row.columns[i], layout.labelWidth);

  LabelText text;
  if (output.rowsOnPage == 0) addLineEnds(text, layout.topLines);
  ++output.rowsOnPage;

  writeLabelText(text, output.leftMargin);
  for (int i = 0; i < across; ++i) writeLabelColumn(text, layout, row.columns[i].nameLine);
  writeLabelText(text, kLineEnd);
  if (layout.linesPerLabel > 1) {
    writeLabelText(text, output.leftMargin);
    for (int i = 0; i < across; ++i) writeLabelColumn(text, layout, row.columns[i].street);
    writeLabelText(text, kLineEnd);
  }
  if (layout.linesPerLabel > 2) {
    writeLabelText(text, output.leftMargin);
    char cityLine[kCityLineLength + 1];
    for (int i = 0; i < across; ++i) {
      cityLineOf(row.columns[i], cityLine);
      writeLabelColumn(text, layout, cityLine);
    }
    writeLabelText(text, kLineEnd);
  }
  for (int i = 0; i < across; ++i) row.columns[i] = LabelColumn{};

  // The last row of a page is followed by the form feed instead of its
  // empty lines.
  if (output.rowsOnPage == layout.rowsPerPage && layout.rowsPerPage < kContinuousRowsPerPage) {
    addRepeated(text, kFormFeed, 1);
    output.rowsOnPage = 0;
  } else {
    addLineEnds(text, layout.linesPerLabel - 3);
  }
  row.gatheredCount = 0;
  return writeOrFail(output, text);
}

LabelOutcome finishLabelRun(LabelsDevice& device, const LabelLayout& layout, LabelRow& row, LabelOutput& output,
                            char* labelsPath) {
  if (row.gatheredCount > 0) {
    row.gatheredCount = acrossOf(layout);
    LabelOutcome emitted = emitLabelRow(device, layout, row, output, labelsPath);
    if (emitted.result != LabelResult::kOk) return emitted;
  }
  if (output.file == nullptr) return {};
  if (output.rowsOnPage > 0 && layout.rowsPerPage < kContinuousRowsPerPage) {
    LabelText text;
    addRepeated(text, kFormFeed, 1);
    LabelOutcome written = writeOrFail(output, text);
    if (written.result != LabelResult::kOk) return written;
  }
  Status closed = output.file->close();
  output.file.reset();
  if (!closed.ok()) return {LabelResult::kCannotWrite, closed};
  return {};
}

}  // namespace rollfwd
