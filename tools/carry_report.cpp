/*
 * Replays one conversion in memory and explains it record by record, by joining two views of the
 * same return. The old bytes are framed here into a list of records, while a recorder passed to
 * the conversion stores what it hears about filed statement lines, removed forms and each step of
 * the writing pass. The two are matched by position: the pass event at index i - 1 belongs to old
 * record i, because the header has no event. A third list, the names of the new records, grows in
 * writing order and doubles as the index into the framed new bytes, so entries must be added
 * exactly as records are written. Text and JSON fields are built side by side and one of them is
 * chosen when a line is added.
 */
#include "tools/carry_report.h"

#include <cstdio>
#include <map>

#include "returns/byte_order.h"
#include "returns/record_format.h"
#include "returns/statement_forms.h"
#include "tools/return_check.h"
#include "tools/return_text.h"

namespace rollfwd {

namespace {

// One record of the old return as the readers frame it.
struct OldRecord {
  long offset = 0;
  uint8_t type = 0;
  // Set for form records only; data records carry the same code in form, so the two must not be
  // confused.
  uint8_t formCode = 0;  // form records
  uint8_t copy = 0;
  uint16_t line = 0;     // data records
  uint8_t form = 0;      // data records: the code of the form they follow
  // Counts each form record, kept or not, because removals and marks are reported under this
  // number. It stays -1 for other records.
  int16_t formOrdinal = -1;  // form records: which form record, from 0
};

// Input shorter than a header gives an empty list. Otherwise the walk stops at the first record
// that cannot be framed or is damaged, so for a damaged return the report covers only the records
// before that point.
std::vector<OldRecord> frameOld(const std::vector<uint8_t>& old) {
  std::vector<OldRecord> records;
  if (old.size() < kHeaderRecordSize) return records;
  records.push_back({0, kHeaderType});
  uint8_t form = 0;
  int16_t forms = 0;
  FramedRecord framed;
  for (size_t at = kHeaderRecordSize;
       frameRecord(old.data(), old.size(), at, framed) && framed.damage == RecordDamage::kNone; at += framed.length) {
    const uint8_t* bytes = framed.bytes;
    OldRecord record{static_cast<long>(at), framed.type};
    if (record.type == kFormType) {
      // The running form code is remembered here so that the data records that follow can name
      // their form. A data record ahead of the first form gets 0.
      record.formCode = form = bytes[kFormEntryOffset];
      record.copy = bytes[kFormEntryOffset + 1];
      record.formOrdinal = forms++;
    } else if (record.type == kDataType) {
      record.line = getU16(bytes + kLineNumberOffset);
      record.form = form;
    }
    records.push_back(record);
    // What follows the end record, such as the trailer, is not framed as a record and gets no line
    // of its own.
    if (record.type == kEndType) break;
  }
  return records;
}

// Hears every decision of one conversion.
struct Recorder : CarryObserver {
  // Counts as the run's report counts, from the same decisions.
  CarryCounter counter;

  // One step of the writing pass. A default event means passed over, and only the fields that
  // belong to its kind are filled in.
  struct PassEvent {
    enum Kind { kFormKept, kData, kPassedOver, kEnd } kind = kPassedOver;
    FormEntry written{};
    int16_t newIndex = -1;
    uint8_t newForm = 0;
    DataDecision decision;
    std::vector<std::pair<uint16_t, uint8_t>> links;  // link lines after a kept form
  };
  struct StatementForm {
    int list = 0;
    uint8_t formCode = 0;
    int16_t newIndex = 0;
    int16_t rows = 0;
  };

  // Keyed by ordinal, because a filed line is looked up again when the walk reaches its record,
  // and because the map's ascending order later decides which description of a row came last.
  void statementLine(int32_t ordinal, int list, const StatementFiling& filing) override {
    counter.statementLine(ordinal, list, filing);
    statementLines[ordinal] = {list, filing};
  }
  void recordsScanned(int32_t forms, int32_t dataRecords) override { counter.recordsScanned(forms, dataRecords); }
  // Marks are kept apart from removals, since the reason given for a removal can hide that the
  // form was also marked.
  void removalMarked(int16_t formOrdinal) override { marked[formOrdinal] = true; }
  void formRemoved(int16_t formOrdinal, FormRemoval why) override { removed[formOrdinal] = why; }
  void formKept(const FormEntry& written, int16_t newIndex) override {
    counter.formKept(written, newIndex);
    PassEvent event;
    event.kind = PassEvent::kFormKept;
    event.written = written;
    event.newIndex = newIndex;
    pass.push_back(event);
  }
  void dataRecord(uint8_t newForm, const DataDecision& decision) override {
    counter.dataRecord(newForm, decision);
    PassEvent event;
    event.kind = PassEvent::kData;
    event.newForm = newForm;
    event.decision = decision;
    pass.push_back(event);
  }
  // Nothing is stored about the record, but the empty event must still be added: without it later
  // events would shift and be matched to the wrong old records.
  void recordPassedOver(uint8_t type) override {
    counter.recordPassedOver(type);
    pass.push_back(PassEvent{});
  }
  // Adds no event, since a link line answers to no old record. It joins the latest event, so it
  // must be reported right after the form that holds it; with no event yet it is ignored.
  void linkLine(uint16_t line, uint8_t link) override {
    if (!pass.empty()) pass.back().links.emplace_back(line, link);
  }
  void endRecord() override {
    counter.endRecord();
    PassEvent event;
    event.kind = PassEvent::kEnd;
    pass.push_back(event);
  }
  // Kept out of the pass for the same reason as link lines: an appended form has no old record, so
  // an event for it would upset the matching by position.
  void statementForm(int list, uint8_t formCode, int16_t newIndex, int16_t rows) override {
    counter.statementForm(list, formCode, newIndex, rows);
    statementForms.push_back({list, formCode, newIndex, rows});
  }

  std::map<int32_t, std::pair<int, StatementFiling>> statementLines;  // by record ordinal after the header
  std::map<int16_t, bool> marked;
  std::map<int16_t, FormRemoval> removed;
  std::vector<PassEvent> pass;
  std::vector<StatementForm> statementForms;
};

// A marked form whose stated reason is the uncarried parent line is reported as marked, as the
// mark is the more useful reason. A level reason is not overridden: a marked form 48 at level 1 is
// still reported as removed by its level.
const char* removalText(FormRemoval why, bool marked, uint8_t formCode) {
  if (marked && why == FormRemoval::kParentLineNotCarried) return "a removal mark";
  switch (why) {
    case FormRemoval::kLevel:
      // A form of level 0 is carried at no level.
      return formLevel(formCode) == '0' ? "the new year does not carry the form"
                                        : "its level is above the conversion level";
    case FormRemoval::kRemovalMark: return "a removal mark";
    case FormRemoval::kParentLineNotCarried: return "the line it hangs on is not carried";
    case FormRemoval::kParentRemoved: return "the form it hangs on was removed";
  }
  return "";
}

// The JSON word for the same choice. Both wordings of the level reason share the word "level", so
// the mark rule must stay the same in the two functions.
const char* removalWord(FormRemoval why, bool marked) {
  if (marked && why == FormRemoval::kParentLineNotCarried) return "removalMark";
  switch (why) {
    case FormRemoval::kLevel: return "level";
    case FormRemoval::kRemovalMark: return "removalMark";
    case FormRemoval::kParentLineNotCarried: return "parentLineNotCarried";
    case FormRemoval::kParentRemoved: return "parentRemoved";
  }
  return "";
}

// Kinds without a case of their own, such as '0', read as unchanged.
const char* kindText(char kind) {
  switch (kind) {
    case 'A': return "text shortened";
    case 'X': return "box: Y becomes X";
    case 'Y': return "box set to Y";
    case 'N': return "box set to N";
    default: return "unchanged";
  }
}

// Carried and zeroed lines fall to the empty default; the caller asks only about lines that were
// dropped.
const char* dropText(DataFate fate) {
  switch (fate) {
    case DataFate::kNotInTable: return "the line is not in the table";
    case DataFate::kNotCarried: return "the line has no new number";
    case DataFate::kLevel: return "the line's level does not carry it";
    case DataFate::kTooShort: return "a kind-A record too short to shorten";
    case DataFate::kTooLong: return "the record would be longer than 120 bytes";
    default: return "";
  }
}

const char* dropWord(DataFate fate) {
  switch (fate) {
    case DataFate::kNotInTable: return "notInTable";
    case DataFate::kNotCarried: return "notCarried";
    case DataFate::kLevel: return "level";
    case DataFate::kTooShort: return "tooShort";
    case DataFate::kTooLong: return "tooLong";
    default: return "";
  }
}

// Takes numbers only: each argument arrives as a long, so patterns must use %ld and never %s.
// Output is cut at 159 characters, which is why strings and long lines are joined outside it.
// Unused arguments are ignored.
std::string format(const char* pattern, long a = 0, long b = 0, long c = 0, long d = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

// A line that is not written holding its running sum still feeds it: the
// sum's value after it, which a later line of the form writes.
std::string sumText(const DataDecision& d) {
  // The summed flag can be set on a dropped or zeroed line too. A dropped line of 40 still reads
  // "40 so far", which explains a later total larger than the amounts seen written.
  return d.summed ? format(", its amount stays in the running sum (%ld so far)", d.total) : "";
}

std::string sumFields(const DataDecision& d) { return d.summed ? format(",\"runningSum\":%ld", d.total) : ""; }

// The amount a written data record holds: the sum is worked on four bytes,
// but the record keeps only the value bytes it has, so a short one holds the
// sum's low bytes and one without value bytes holds none.
struct HeldAmount {
  long value = 0;
  int bytes = 4;
};

// With no written record to look at, or one that reaches the end of the amount, the whole total is
// returned. Otherwise the value bytes present are put together, lowest first: a total of 1005 is
// 0x3ED, so a record with one value byte holds 0xED, which is 237. The result is unsigned, so a
// total of -1 in one byte reads as 255.
HeldAmount heldAmount(const FramedRecord* written, int32_t total) {
  HeldAmount held{total, 4};
  if (written == nullptr || written->length >= kAmountEnd) return held;
  held.bytes = written->length > kValueOffset ? static_cast<int>(written->length - kValueOffset) : 0;
  uint32_t low = 0;
  for (int i = 0; i < held.bytes; ++i) low |= uint32_t{written->bytes[kValueOffset + i]} << (8 * i);
  held.value = low;
  return held;
}

std::string summedText(const HeldAmount& held, int32_t total) {
  if (held.bytes == 0) return format(", no amount (the record holds no value byte; the sum is %ld)", total);
  if (held.bytes < 4) {
    // The text is built in two calls because the choice between "byte" and "bytes" is a string,
    // which format cannot take.
    return format(", total %ld (the record holds %ld ", held.value, held.bytes) + (held.bytes == 1 ? "byte" : "bytes") +
           format(" of the sum %ld)", total);
  }
  return format(", total %ld", held.value);
}

// Empty when the amount is held in full, so amountBytes and runningSum appear on a summed line
// only when its total differs in width from the sum.
std::string summedFields(const HeldAmount& held, int32_t total) {
  return held.bytes < 4 ? format(",\"amountBytes\":%ld,\"runningSum\":%ld", held.bytes, total) : "";
}

// The records of the new return, framed, in the order written.
std::vector<FramedRecord> frameWritten(const std::vector<uint8_t>& written) {
  std::vector<FramedRecord> records;
  if (written.size() < kHeaderRecordSize) return records;
  // The header takes index 0 here as "header" does in newRecords; dropping either entry would
  // shift the lookup of written amounts by one.
  records.push_back({written.data(), 0, kHeaderRecordSize, kHeaderRecordSize, kHeaderType});
  FramedRecord framed;
  for (size_t at = kHeaderRecordSize;
       frameRecord(written.data(), written.size(), at, framed) && framed.damage == RecordDamage::kNone;
       at += framed.length) {
    // The framed records point into the written bytes, so that vector must outlive this list and
    // stay unchanged while it is used.
    records.push_back(framed);
    if (framed.type == kEndType) break;
  }
  return records;
}

// Builds the lines of one report: each record's "what" and "fate", in text
// or as the fields of a JSON object.
class Lines {
 public:
  explicit Lines(bool json) : json_(json) {}
  // The fate is used only for text and the fields only for JSON. Fields are joined as they are,
  // without escaping, so callers must pass valid JSON pieces.
  void add(const OldRecord& record, const std::string& what, const std::string& fate, const std::string& fields) {
    if (json_) {
      lines.push_back(format("{\"offset\":%ld,", record.offset) + fields + "}");
    } else {
      // The offset is padded to seven places so that the descriptions line up, as in "@41
      // form 1 copy 1".
      lines.push_back(format("@%-7ld ", record.offset) + what + ": " + fate);
    }
  }
  // For lines that belong to no old record: appended statement forms and the summary.
  void add(const std::string& text, const std::string& fields) { lines.push_back(json_ ? "{" + fields + "}" : text); }
  std::vector<std::string> lines;

 private:
  bool json_;
};

// Returns the text and replaces fields with the matching JSON, which has no trailing comma;
// callers add further fields starting with one. Codes and line numbers are those of the old
// return.
std::string describe(const OldRecord& record, std::string& fields) {
  switch (record.type) {
    case kHeaderType: fields = "\"record\":\"header\""; return "header";
    case kFormType:
      fields = format("\"record\":\"form\",\"form\":%ld,\"copy\":%ld", record.formCode, record.copy);
      return format("form %ld copy %ld", record.formCode, record.copy);
    case kDataType:
      fields = format("\"record\":\"data\",\"form\":%ld,\"line\":%ld", record.form, record.line);
      return format("data form %ld line %ld", record.form, record.line);
    case kEndType: fields = "\"record\":\"end\""; return "end";
    default:
      fields = format("\"record\":\"other\",\"type\":%ld", record.type);
      return format("record of type %ld", record.type);
  }
}

}  // namespace

// The conversion runs to its end first, and the walk over the old records only looks up what it
// reported. The order of the walk matters, because each written record must be named before the
// next one's amount is looked up.
CarryReport reportCarry(const std::vector<uint8_t>& old, ConversionLevel level, bool json) {
  CarryReport report;
  std::vector<OldRecord> records = frameOld(old);

  Recorder recorder;
  std::vector<uint8_t> written;
  report.result = convertInMemory(old, level, written, &recorder);
  // False also when no form survives, which is not damage: the status is then 0, yet the header
  // and end record are reported as not written.
  bool converted = report.result == ConversionResult::kConverted;
  bool damaged = report.result == ConversionResult::kOldDamaged;
  report.status = returnStatus(report.result);
  if (damaged) report.damage = firstDamage(old);
  report.counts = recorder.counter.counts();
  const CarryCounts& counts = report.counts;
  // Indexed as newRecords: a written record's index is the count of
  // newRecords when it is reported.
  std::vector<FramedRecord> writtenRecords = frameWritten(written);

  // Which statement rows the new return holds, per list.
  std::map<int, const Recorder::StatementForm*> appended;
  // Holds pointers into the recorder's vector, which is complete by now; adding to it later could
  // leave them dangling.
  for (const Recorder::StatementForm& form : recorder.statementForms) appended[form.list] = &form;

  // A row's text is that of the last description filed into it.
  std::map<std::pair<int, int16_t>, int32_t> lastDescription;
  for (const auto& [ordinal, filed] : recorder.statementLines) {
    if (filed.second.description) lastDescription[{filed.first, filed.second.row}] = ordinal;
  }

  Lines out(json);
  for (size_t i = 0; i < records.size(); ++i) {
    const OldRecord& record = records[i];
    std::string fields;
    std::string what = describe(record, fields);
    // The pass's events start with the record after the header.
    const Recorder::PassEvent* event =
        i > 0 && i - 1 < recorder.pass.size() ? &recorder.pass[i - 1] : nullptr;
    // Ordinals start at the record after the header, the same count under which statement lines
    // were stored, so the header itself gets -1.
    auto ordinal = static_cast<int32_t>(i) - 1;
    if (record.type == kHeaderType) {
      bool written = converted;
      out.add(record, what, written ? "copied, stamp replaced" : "not written",
              fields + (written ? ",\"fate\":\"copied\"" : ",\"fate\":\"notWritten\""));
      // Listed although it is neither form nor data, to keep newRecords in step with the framed
      // new records.
      if (written) report.newRecords.push_back("header");
      continue;
    }
    if (record.type == kFormType) {
      // Removals are looked up before the pass event, so a form known to be removed gets its
      // reason and not the plain fallback below.
      auto removedIt = recorder.removed.find(record.formOrdinal);
      if (removedIt != recorder.removed.end()) {
        bool marked = recorder.marked.count(record.formOrdinal) != 0;
        out.add(record, what, std::string("removed: ") + removalText(removedIt->second, marked, record.formCode),
                fields + ",\"fate\":\"removed\",\"why\":\"" + removalWord(removedIt->second, marked) + "\"");
      } else if (event != nullptr && event->kind == Recorder::PassEvent::kFormKept) {
        const FormEntry& w = event->written;
        // A parent code of 0 means the form hangs on nothing; the JSON then still gives the three
        // parent fields.
        std::string parent = w.parentCode == 0 ? std::string("no parent")
                                               : format("parent form %ld copy %ld line %ld", w.parentCode,
                                                        w.parentCopy, w.parentLine);
        std::string fate = format("kept as form %ld copy %ld at index %ld, ", w.formCode, w.copy, event->newIndex) +
                           parent;
        std::string linkFields;
        for (const auto& [line, link] : event->links) {
          fate += format("; link line %ld to the statement form at index %ld", line, link);
          if (!linkFields.empty()) linkFields += ",";
          linkFields += format("{\"line\":%ld,\"link\":%ld}", line, link);
        }
        out.add(record, what, fate,
                fields + format(",\"fate\":\"kept\",\"newForm\":%ld,\"newCopy\":%ld,\"newIndex\":%ld,", w.formCode,
                                w.copy, event->newIndex) +
                    format("\"parentForm\":%ld,\"parentCopy\":%ld,\"parentLine\":%ld,", w.parentCode, w.parentCopy,
                           w.parentLine) +
                    "\"links\":[" + linkFields + "]");
        report.newRecords.push_back(format("form %ld copy %ld", w.formCode, w.copy));
        for (const auto& link : event->links) report.newRecords.push_back(format("data line %ld", link.first));
      } else {
        out.add(record, what, damaged ? "not converted: the return is damaged" : "removed",
                fields + (damaged ? ",\"fate\":\"notConverted\"" : ",\"fate\":\"removed\""));
      }
      continue;
    }
    if (record.type == kDataType) {
      auto statementIt = recorder.statementLines.find(ordinal);
      // An event for a data record comes first, so lines of kept forms are settled here and the
      // statement rows below concern only lines the pass did not decide on.
      if (event != nullptr && event->kind == Recorder::PassEvent::kData) {
        const DataDecision& d = event->decision;
        std::string kind = std::string(1, d.kind);
        if (d.fate == DataFate::kCarried || d.fate == DataFate::kZeroed) {
          std::string target = format("form %ld line %ld", event->newForm, d.newLine);
          std::string fate;
          std::string word;
          size_t index = report.newRecords.size();
          HeldAmount held = heldAmount(index < writtenRecords.size() ? &writtenRecords[index] : nullptr, d.total);
          if (d.fate == DataFate::kZeroed) {
            fate = "zeroed by its line's level, written to " + target + " to hold its link" + sumText(d);
            word = "zeroed";
          } else if (d.summed) {
            fate = "summed into " + target + summedText(held, d.total);
            word = "summed";
          } else {
            fate = "carried to " + target + " (" + kindText(d.kind) + ")";
            word = "carried";
          }
          // The total is the amount held for a summed line and 0 for a carried or zeroed one. A
          // zeroed line that feeds a sum shows its share as runningSum instead: total 0,
          // runningSum 5.
          out.add(record, what, fate,
                  fields + ",\"fate\":\"" + word + "\"" +
                      format(",\"newForm\":%ld,\"newLine\":%ld,\"total\":%ld", event->newForm, d.newLine,
                             word == "summed" ? held.value : 0) +
                      ",\"kind\":\"" + kind + "\"" + (word == "summed" ? summedFields(held, d.total) : sumFields(d)));
          report.newRecords.push_back(format("data line %ld", d.newLine));
        } else {
          out.add(record, what, std::string("dropped: ") + dropText(d.fate) + sumText(d),
                  fields + ",\"fate\":\"dropped\",\"why\":\"" + dropWord(d.fate) + "\"" + sumFields(d));
        }
      } else if (!damaged && statementIt != recorder.statementLines.end()) {
        auto [list, filing] = statementIt->second;
        int16_t row = filing.row;
        auto form = appended.find(list);
        int code = list == 1 ? kList1StatementForm : kList2StatementForm;
        bool written = form != appended.end() && row >= 1 && row <= form->second->rows;
        if (row < 0) {
          out.add(record, what, "dropped: no statement row takes the line",
                  fields + ",\"fate\":\"dropped\",\"why\":\"noStatementRow\"");
        } else if (!written) {
          std::string why = form == appended.end() ? "its statement form is not written" : "its row lies past the last";
          out.add(record, what, format("dropped: statement form %ld row %ld: ", code, row) + why,
                  fields + format(",\"fate\":\"dropped\",\"why\":\"statementNotWritten\",\"statementForm\":%ld,\"row\":%ld",
                                  code, row));
        } else if (!filing.description) {
          // The row's second line only moves the row count; its text is not kept.
          out.add(record, what, format("dropped: the second line of statement form %ld row %ld", code, row),
                  fields + format(",\"fate\":\"dropped\",\"why\":\"secondLine\",\"statementForm\":%ld,\"row\":%ld",
                                  code, row));
        } else if (lastDescription[{list, row}] != ordinal) {
          // Compares record ordinals and not texts, so an earlier line counts as replaced even
          // when both texts are equal.
          out.add(record, what,
                  format("dropped: a later line replaces its text in statement form %ld row %ld", code, row),
                  fields + format(",\"fate\":\"dropped\",\"why\":\"replaced\",\"statementForm\":%ld,\"row\":%ld",
                                  code, row));
        } else {
          // Not added to newRecords here: the rows are written after all the old records, and are
          // listed with their statement form below.
          out.add(record, what, format("moved to statement form %ld as row %ld", code, row),
                  fields + format(",\"fate\":\"moved\",\"statementForm\":%ld,\"row\":%ld", code, row));
        }
      } else {
        // Reached when no decision applies: the form was removed and the line was not filed to a
        // statement list, or the return is damaged, in which case filed lines end here too.
        const char* why = damaged ? "not converted: the return is damaged" : "dropped: its form was removed";
        out.add(record, what, why, fields + (damaged ? ",\"fate\":\"notConverted\"" : ",\"fate\":\"dropped\",\"why\":\"formRemoved\""));
      }
      continue;
    }
    if (record.type == kEndType) {
      // The new end record is not listed yet, because appended statement forms come before it.
      std::string fate = converted ? "end record and new trailer written" : "not written";
      out.add(record, what, fate, fields + (converted ? ",\"fate\":\"written\"" : ",\"fate\":\"notWritten\""));
      continue;
    }
    out.add(record, what, "passed over", fields + ",\"fate\":\"passedOver\"");
  }

  for (const Recorder::StatementForm& form : recorder.statementForms) {
    // The recorded code is an old one, so it is turned into the new year's code for both the
    // report and the list of new records.
    uint8_t code = newFormCode(form.formCode);
    out.add(format("statement form %ld appended at index %ld with rows 1 to %ld", code, form.newIndex, form.rows),
            format("\"appended\":\"statementForm\",\"form\":%ld,\"newIndex\":%ld,\"rows\":%ld", code, form.newIndex,
                   form.rows));
    report.newRecords.push_back(format("form %ld copy 1", code));
    uint16_t step = form.list == 1 ? kList1RowStep : kList2RowStep;
    for (int16_t r = 1; r <= form.rows; ++r) report.newRecords.push_back(format("data line %ld", (r - 1) * step));
  }
  // Comes last, after the statement rows, to match the order of the written bytes.
  if (converted) report.newRecords.push_back("end");

  const char* result = carryResultWord(report.result);
  std::string summary = "summary: " + countsText(counts) + "; result: " + result +
                        (damaged ? ": " + report.damage : "") + format(" (status %ld)", report.status);
  std::string summaryFields = "\"summary\":true," + countsFields(counts) + format(",\"status\":%ld", report.status) +
                              ",\"result\":\"" + result + "\"";
  out.add(summary, summaryFields);
  report.lines = std::move(out.lines);
  return report;
}

// Lines and newRecords stay empty, and so does damage, which lets the one-line summary fall back
// to the refusal text.
CarryReport refusedAtOpen(const std::string& reason) {
  CarryReport report;
  report.result = ConversionResult::kOldNotOpened;
  report.status = returnStatus(report.result);
  report.refusal = reason;
  return report;
}

}  // namespace rollfwd
