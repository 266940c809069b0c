#include "returns/record_pass.h"

#include <array>
#include <cstring>

#include "returns/byte_copy.h"
#include "returns/byte_order.h"
#include "returns/record_format.h"

namespace rollfwd {

namespace {

// Value kinds from here on are 32-bit amounts.
constexpr uint8_t kFirstAmountKind = 5;
constexpr uint8_t kLinkMask = 0x7F;
constexpr uint8_t kKindMask = 0x7F;
// A link line: a data record holding a zero amount and the index of the
// statement form it links to.
constexpr size_t kLinkLineSize = 11;

// Tells the observer, when there is one, what became of the data record.
// A pass without an observer is compiled with kObserved false: nothing is
// kept for one.
template <bool kObserved>
void tellFate(const ConversionContext& context, uint8_t formCode, DataDecision& decision, DataFate fate) {
  if (!kObserved || context.observer == nullptr) return;
  decision.fate = fate;
  context.observer->dataRecord(newFormCode(formCode), decision);
}

// What the hot loop's conversion of a kept form's data records needs of the
// form and of the run, read once for all its records into a value of the
// loop's own: as far as the compiler knows, every byte written into a
// record could change anything reached through the context, which would
// then be read again for every record. The form's lines are looked up as
// lookupLine() does, with the form's block of the line map found once.
struct KeptForm {
  int16_t entryIndex;
  uint8_t formCode;
  bool hasSums;
  ConversionLevel level;
  // Where each old line (its low 8 bits) stands in the form's block, from 1;
  // 0 for a line the block does not have.
  const uint8_t* rowInBlock;
  const LineMapRow* block;
  RunningSums* sums;
};

// The place in the block of every old line of a form without a block.
constexpr std::array<uint8_t, 256> kNoRowInBlock{};

KeptForm keptForm(ConversionContext& context, int16_t entryIndex) {
  const uint8_t formCode = context.directory.entries[entryIndex].formCode;
  const bool inTable = formCode < kFormTableRows;
  return {entryIndex,
          formCode,
          hasRunningSums(formCode),
          context.level,
          inTable ? context.index.rowInBlock[formCode].data() : kNoRowInBlock.data(),
          &kLineMap[inTable ? context.index.firstRow[formCode] : 0],
          &context.sums};
}

// The conversion of one data record in place, at `record`: its amount
// field may be read and written whole even when the record is shorter, and
// reads 0 past the record. Gives the length to keep, 0 when the record is
// dropped.
template <bool kObserved>
[[gnu::always_inline]] inline uint16_t convertInPlace(const ConversionContext& context, const DirectoryLookup& lookup,
                                                      const KeptForm& form, uint8_t* record, uint16_t length);

// Converts a data record of a kept form into `work`, where the new return is
// being built, with room there for the larger of the record and its amount
// field. Gives the length kept, 0 when it is dropped.
template <bool kObserved>
[[gnu::always_inline]] inline uint16_t convertKeptData(const ConversionContext& context,
                                                       const DirectoryLookup& lookup, const KeptForm& form,
                                                       const uint8_t* record, uint16_t length, uint8_t* work) {
  // Records are short and of every length: a library call per record
  // would cost more than the copy.
  copyBytes(work, record, length);
  for (size_t i = length; i < kAmountEnd; ++i) work[i] = 0;
  return convertInPlace<kObserved>(context, lookup, form, work, length);
}

// Writes a link line at `at` and gives the end of what was written.
uint8_t* putLinkLine(const ConversionContext& context, uint16_t line, uint8_t link, uint8_t* at) {
  std::memset(at, 0, kLinkLineSize);
  putU16(at, static_cast<uint16_t>(kLinkLineSize));
  at[kLengthFieldSize] = kDataType;
  putU16(at + kLineNumberOffset, line);
  at[kAttributeOffset] = kFirstAmountKind;
  at[kLinkOffset] = link;
  if (context.observer != nullptr) context.observer->linkLine(line, link);
  return at + kLinkLineSize;
}

// The most that a form record with its link lines takes.
constexpr size_t kFormRecordRoom = kFormRecordSize + 2 * kLinkLineSize;

// A form's entry as the new return carries it: its codes translated.
FormEntry writtenEntry(const FormEntry& entry) {
  FormEntry written = entry;
  written.formCode = newFormCode(entry.formCode);
  written.parentCode = newFormCode(entry.parentCode);
  return written;
}

// Writes the statement link lines that follow the form record of a form 4
// or form 38 at `at`, and gives the end of what was written. Each link names
// the statement form that holds its rows: list 1's form is appended first,
// list 2's after it.
uint8_t* putStatementLinks(const ConversionContext& context, uint8_t formCode, uint8_t* at) {
  bool list1 = context.lists.list1.rowCount > 0;
  bool list2 = context.lists.list2.rowCount > 0;
  auto first = static_cast<uint8_t>(context.directory.lastIndex + 1);
  if (list1) at = putLinkLine(context, kList1LinkLine, first, at);
  if (list2) at = putLinkLine(context, list2LinkLine(formCode), static_cast<uint8_t>(first + (list1 ? 1 : 0)), at);
  return at;
}

// Writes the form record of entry `entryIndex` at `at`, with the link lines
// that follow it, as writeFormRecord does, and gives the end of what was
// written. Inlined into the hot loop, which writes one for every form kept.
[[gnu::always_inline]] inline uint8_t* putFormRecord(ConversionContext& context, int16_t entryIndex, uint8_t* at) {
  const FormEntry& entry = context.directory.entries[entryIndex];
  resetRunningSums(context.sums, entry.formCode);
  putU16(at, static_cast<uint16_t>(kFormRecordSize));
  at[kLengthFieldSize] = kFormType;
  putFormEntry(at, writtenEntry(entry));
  at += kFormRecordSize;
  return carriesStatementLinks(entry.formCode) ? putStatementLinks(context, entry.formCode, at) : at;
}

uint64_t entryKeyOf(const FormDirectory& directory, int16_t i) {
  const FormEntry& e = directory.entries[i];
  return recognitionKey(e.formCode, static_cast<uint8_t>(directory.copyAsRead[i]), e.parentCode,
                        static_cast<uint8_t>(directory.parentCopyAsRead[i]), e.parentLine, e.secondParentLine);
}

// A form, its copy and a line of it, as a child names where it hangs.
uint32_t childKeyOf(uint8_t formCode, uint8_t copy, uint8_t line) {
  return static_cast<uint32_t>(formCode) << 16 | static_cast<uint32_t>(copy) << 8 | line;
}

// The slot holding `key` in a table of keys, or the empty slot where it
// would go (the table never fills: it has more slots than keys).
template <typename Key, size_t kSlots>
size_t probe(const std::array<Key, kSlots>& keys, const std::array<int16_t, kSlots>& used, Key key) {
  size_t slot = static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 40) & (kSlots - 1);
  while (used[slot] >= 0 && keys[slot] != key) slot = (slot + 1) & (kSlots - 1);
  return slot;
}

// Takes `value` for `key` unless the key has one already.
template <typename Key, size_t kSlots>
void keepFirst(std::array<Key, kSlots>& keys, std::array<int16_t, kSlots>& values, Key key, int16_t value) {
  size_t slot = probe(keys, values, key);
  if (values[slot] >= 0) return;
  keys[slot] = key;
  values[slot] = value;
}

// The surviving entry that an old form record is.
int16_t recognise(const ConversionContext& context, const DirectoryLookup& lookup, FormEntry record) {
  remapEntryParentLines(context.index, record);
  return findEntry(lookup, record);
}

}  // namespace

void buildDirectoryLookup(const FormDirectory& directory, DirectoryLookup& lookup) {
  lookup.entryOfKey.fill(-1);
  lookup.childOfKey.fill(-1);
  for (int16_t i = 0; i <= directory.lastIndex; ++i) {
    keepFirst(lookup.entryKey, lookup.entryOfKey, entryKeyOf(directory, i), i);
    const FormEntry& e = directory.entries[i];
    keepFirst(lookup.childKey, lookup.childOfKey, childKeyOf(e.parentCode, e.parentCopy, e.parentLine), i);
    if (e.secondParentLine != e.parentLine) {
      keepFirst(lookup.childKey, lookup.childOfKey, childKeyOf(e.parentCode, e.parentCopy, e.secondParentLine), i);
    }
  }
}

namespace {

// The record pass with an observer to tell of every record: each one is
// read again, in order, and told of.
Status convertObserved(ConversionContext& context, const DirectoryLookup& lookup, const uint8_t* bytes, size_t size,
                       ByteBuffer& out) {
  CarryObserver& observer = *context.observer;
  RecordReader records(bytes, size, kHeaderRecordSize);
  int16_t current = -1;
  for (;;) {
    uint16_t length = 0;
    const uint8_t* record = nullptr;
    const StatusCode read = records.next(record, length);
    if (read != StatusCode::kOk) return failure(read);
    if (length == 0) return okStatus();
    uint8_t type = record[kLengthFieldSize];
    if (type == kFormType) {
      current = recognise(context, lookup, formEntryOf(record));
      if (current >= 0) {
        observer.formKept(writtenEntry(context.directory.entries[current]), current);
        writeFormRecord(context, current, out);
      } else {
        observer.recordPassedOver(type);
      }
    } else if (type == kDataType && current >= 0) {
      const size_t room = length < kAmountEnd ? kAmountEnd : length;
      uint8_t* work = out.extend(room);
      out.shrink(room - convertKeptData<true>(context, lookup, keptForm(context, current), record, length, work));
    } else if (type == kEndType) {
      observer.endRecord();
      return okStatus();
    } else {
      observer.recordPassedOver(type);
    }
  }
}

}  // namespace

Status convertRecords(ConversionContext& context, const uint8_t* bytes, size_t size, const FormRuns& runs,
                      ByteBuffer& out) {
  DirectoryLookup lookup;
  buildDirectoryLookup(context.directory, lookup);
  if (context.observer != nullptr) return convertObserved(context, lookup, bytes, size, out);

  // The hot loop of the program: most records of a return pass through it.
  // It goes from form record to form record where the scan found them,
  // stepping over a form that is not kept with its records, and converts a
  // kept form's data records one after the other. The scan framed every
  // record of each run sound, so a record's length field is taken as it
  // stands, and the new records are written through a pointer into room
  // taken once: no record grows, a record shorter than its amount field is
  // converted in room for the whole field, and a form record is followed
  // by two link lines at most.
  const size_t room = size + kDirectoryCapacity * kFormRecordRoom + kAmountEnd;
  uint8_t* const begin = out.extend(room);
  uint8_t* at = begin;
  for (size_t form = 0; form < runs.count; ++form) {
    const int16_t current = lookup.entryOfKey[probe(lookup.entryKey, lookup.entryOfKey, runs.key[form])];
    if (current < 0) continue;
    at = putFormRecord(context, current, at);
    const KeptForm kept = keptForm(context, current);
    const uint8_t* record = bytes + runs.start[form];
    const uint8_t* const end = bytes + runs.end[form];
    for (record += getU16(record); record < end; record += getU16(record)) {
      if (record[kLengthFieldSize] != kDataType) continue;
      at += convertKeptData<false>(context, lookup, kept, record, getU16(record), at);
    }
  }
  out.shrink(room - static_cast<size_t>(at - begin));
  return okStatus();
}

void writeFormRecord(ConversionContext& context, int16_t entryIndex, ByteBuffer& out) {
  uint8_t* at = out.extend(kFormRecordRoom);
  out.shrink(kFormRecordRoom - static_cast<size_t>(putFormRecord(context, entryIndex, at) - at));
}

namespace {

template <bool kObserved>
uint16_t convertInPlace(const ConversionContext& context, const DirectoryLookup& lookup, const KeptForm& form,
                        uint8_t* record, uint16_t length) {
  uint16_t oldLine = getU16(record + kLineNumberOffset);

  // Lines that are not carried still feed their sum.
  DataDecision decision;
  if (form.hasSums) {
    decision.summed = applyRunningSums(*form.sums, form.formCode, oldLine, record + kValueOffset);
    if (decision.summed) decision.total = getI32(record + kValueOffset);
  }

  const uint8_t inBlock = form.rowInBlock[oldLine & 0xFF];
  if (inBlock == 0) {
    tellFate<kObserved>(context, form.formCode, decision, DataFate::kNotInTable);
    return 0;
  }
  const LineMapRow& row = form.block[inBlock - 1];
  decision.kind = row.kind;
  if (row.newLine == -1) {
    tellFate<kObserved>(context, form.formCode, decision, DataFate::kNotCarried);
    return 0;
  }
  // The value kind as read decides on the amount below, whatever the
  // conversion kind makes of the attribute byte.
  uint8_t kind = record[kAttributeOffset] & kKindMask;
  uint8_t oldLink = record[kLinkOffset] & kLinkMask;

  // Most lines are of kind '0', which changes nothing: the compares that
  // sort out the other kinds are left to the rest.
  const uint16_t newLength = row.kind == '0' ? length : applyConversionKind(row.kind, record, length);
  if (newLength == 0) {
    tellFate<kObserved>(context, form.formCode, decision, DataFate::kTooShort);
    return 0;
  }

  auto newLine = static_cast<uint16_t>(row.newLine);
  decision.newLine = newLine;
  if (lineLevelDrops(row.level, form.level)) {
    tellFate<kObserved>(context, form.formCode, decision, DataFate::kLevel);
    return 0;
  }
  uint8_t newLink = 0;
  if (oldLink != 0) {
    newLink = findChildForm(context.directory, lookup, form.entryIndex, static_cast<uint8_t>(newLine & 0xFF));
  }
  if (lineHeldOnlyForItsLink(row.level)) {
    if (newLink == 0) {
      tellFate<kObserved>(context, form.formCode, decision, DataFate::kLevel);
      return 0;
    }
    if (kind >= kFirstAmountKind) putI32(record + kValueOffset, 0);
  }

  if (newLength > kMaxWrittenDataRecordSize) {
    tellFate<kObserved>(context, form.formCode, decision, DataFate::kTooLong);
    return 0;
  }
  putU16(record, newLength);
  putU16(record + kLineNumberOffset, newLine);
  record[kLinkOffset] = newLink;
  tellFate<kObserved>(context, form.formCode, decision,
                      lineHeldOnlyForItsLink(row.level) ? DataFate::kZeroed : DataFate::kCarried);
  return newLength;
}

}  // namespace

int16_t findEntry(const DirectoryLookup& lookup, const FormEntry& record) {
  return lookup.entryOfKey[probe(lookup.entryKey, lookup.entryOfKey, recognitionKey(record))];
}

uint8_t findChildForm(const FormDirectory& directory, const DirectoryLookup& lookup, int16_t entryIndex, uint8_t line) {
  const FormEntry& parent = directory.entries[entryIndex];
  int16_t child = lookup.childOfKey[probe(lookup.childKey, lookup.childOfKey, childKeyOf(parent.formCode, parent.copy, line))];
  return child >= 0 ? static_cast<uint8_t>(child) : 0;
}

}  // namespace rollfwd
