// Gathering one return's name and address lines into the label row.
#include <cstring>

#include "console/text.h"
#include "labels/labels.h"

namespace rollfwd {

namespace {

constexpr int kNoForm = -1;

// The lines a field comes from, per form: form 1 has its own numbering,
// forms 2 and 76 share theirs.
struct FieldLines {
  uint8_t firstName, lastName, spouseFirstName, spouseLastName, street, city, state, zip;
};
constexpr FieldLines kForm1Lines{0, 1, 9, 10, 18, 19, 20, 21};
constexpr FieldLines kForm2Lines{0, 1, 8, 9, 16, 17, 18, 19};

struct Field {
  char* text;
  size_t capacity;
};

template <size_t N>
Field fieldOf(char (&text)[N]) {
  return Field{text, N - 1};
}

// The field of `column` that `line` of `form` fills, or a null field.
Field fieldFor(LabelColumn& column, int form, uint8_t line) {
  const FieldLines* lines = nullptr;
  if (form == 1) lines = &kForm1Lines;
  if (form == 2 || form == 76) lines = &kForm2Lines;
  if (lines == nullptr) return Field{nullptr, 0};
  if (line == lines->firstName) return fieldOf(column.firstName);
  if (line == lines->lastName) return fieldOf(column.lastName);
  if (line == lines->spouseFirstName) return fieldOf(column.spouseFirstName);
  if (line == lines->spouseLastName) return fieldOf(column.spouseLastName);
  if (line == lines->street) return fieldOf(column.street);
  if (line == lines->city) return fieldOf(column.city);
  if (line == lines->state) return fieldOf(column.state);
  if (line == lines->zip) return fieldOf(column.zip);
  return Field{nullptr, 0};
}

// The value as text: its bytes up to the first NUL (all of them when there is
// none), cut to the field's capacity, trailing blanks removed.
void copyValue(Field field, const uint8_t* value, size_t valueSize) {
  size_t n = 0;
  while (n < valueSize && n < field.capacity && value[n] != 0) {
    field.text[n] = static_cast<char>(value[n]);
    ++n;
  }
  field.text[n] = '\0';
  trimRight(field.text);
}

}  // namespace

Status collectLabelData(FileSystem& fs, LabelsReporter& reporter, ByteBuffer& bytes, LabelRow& row,
                        const char* returnPath) {
  if (row.gatheredCount < 0 || row.gatheredCount >= kMaxLabelsAcross) return okStatus();
  FileFacts facts;
  if (Status status = fs.readFile(returnPath, OpenMode::kReadReturn, bytes, facts); !status.ok() && !facts.opened) {
    return status;
  }
  reporter.gathering(returnPath);

  LabelColumn& column = row.columns[row.gatheredCount];
  int form = kNoForm;
  // The header is framed like any record and skipped by its type. A damaged
  // record ends the reading like the end of the file does.
  FramedRecord record;
  for (size_t at = 0; frameRecord(bytes.data(), bytes.size(), at, record) && record.damage == RecordDamage::kNone;
       at += record.length) {
    const uint8_t* fields = record.bytes;
    if (record.type == kEndType) break;
    if (record.type == kFormType) {
      form = fields[kFormEntryOffset];
    } else if (record.type == kDataType) {
      // Only the low byte of the line number counts.
      Field field = fieldFor(column, form, fields[kLineNumberOffset]);
      if (field.text != nullptr) copyValue(field, fields + kValueOffset, record.length - kValueOffset);
    }
  }
  ++row.gatheredCount;
  return okStatus();
}

}  // namespace rollfwd
