#include "returns/record_pass.h"

#include <array>
#include <cstring>

#include "host/byte_copy.h"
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
void tellFate(const ConversionContext& context, int16_t entryIndex, DataDecision& decision, DataFate fate) {
  if (!kObserved || context.observer == nullptr) return;
  decision.fate = fate;
  context.observer->dataRecord(newFormCode(context.directory.entries[entryIndex].formCode), decision);
}

// The conversion of one data record in place, at `record`: its amount
// field may be read and written whole even when the record is shorter, and
// reads 0 past the record. Gives the length to keep, 0 when the record is
// dropped.
template <bool kObserved>
[[gnu::always_inline]] inline uint16_t convertInPlace(const ConversionContext& context, const DirectoryLookup& lookup,
                                                      int16_t entryIndex, uint8_t* record, uint16_t length);

// Appends a data record of the kept form at `entryIndex`, converted where
// the new return is being built: a record dropped leaves nothing there.
[[gnu::always_inline]] inline void convertKeptData(ConversionContext& context, const DirectoryLookup& lookup,
                                                   int16_t entryIndex, const uint8_t* record, uint16_t length,
                                                   ByteBuffer& out) {
  const size_t room = length < kAmountEnd ? kAmountEnd : length;
  uint8_t* work = out.extend(room);
  // Records are short and of every length: a library call per record
  // would cost more than the copy.
  copyBytes(work, record, length);
  for (size_t i = length; i < kAmountEnd; ++i) work[i] = 0;
  const uint16_t kept = context.observer == nullptr ? convertInPlace<false>(context, lookup, entryIndex, work, length)
                                                    : convertInPlace<true>(context, lookup, entryIndex, work, length);
  out.shrink(room - kept);
}

void appendLinkLine(ConversionContext& context, uint16_t line, uint8_t link, ByteBuffer& out) {
  uint8_t* record = out.extend(kLinkLineSize);
  std::memset(record, 0, kLinkLineSize);
  putU16(record, static_cast<uint16_t>(kLinkLineSize));
  record[kLengthFieldSize] = kDataType;
  putU16(record + kLineNumberOffset, line);
  record[kAttributeOffset] = kFirstAmountKind;
  record[kLinkOffset] = link;
  if (context.observer != nullptr) context.observer->linkLine(line, link);
}

// A form's entry as the new return carries it: its codes translated.
FormEntry writtenEntry(const FormEntry& entry) {
  FormEntry written = entry;
  written.formCode = newFormCode(entry.formCode);
  written.parentCode = newFormCode(entry.parentCode);
  return written;
}

// What recognition compares: the codes, the copy numbers as read and the
// parent lines (remapped).
uint64_t recognitionKey(uint8_t formCode, uint8_t copy, uint8_t parentCode, uint8_t parentCopy, uint8_t parentLine,
                        uint8_t secondParentLine) {
  return static_cast<uint64_t>(formCode) | static_cast<uint64_t>(copy) << 8 | static_cast<uint64_t>(parentCode) << 16 |
         static_cast<uint64_t>(parentCopy) << 24 | static_cast<uint64_t>(parentLine) << 32 |
         static_cast<uint64_t>(secondParentLine) << 40;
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
    keepFirst(lookup.childKey, lookup.childOfKey, childKeyOf(e.parentCode, e.parentCopy, e.secondParentLine), i);
  }
}

Status convertRecords(ConversionContext& context, RecordReader& records, const FormRuns& runs, ByteBuffer& out) {
  DirectoryLookup lookup;
  buildDirectoryLookup(context.directory, lookup);
  bool matched = false;
  int16_t current = -1;
  size_t formsRead = 0;
  CarryObserver* observer = context.observer;
  // The hot loop of the program: most records of a return pass through it.
  // Without an observer to tell of each record, a form that is not kept is
  // stepped over with its records, where the scan found them to end, and a
  // kept form's data records are converted one after the other.
  for (;;) {
    uint16_t length = 0;
    const uint8_t* record = nullptr;
    Status status = records.next(record, length);
    if (!status.ok() || length == 0) return status;
    uint8_t type = record[kLengthFieldSize];
    if (type == kFormType) {
      current = recognise(context, lookup, formEntryOf(record));
      matched = current >= 0;
      if (matched) {
        if (observer != nullptr) observer->formKept(writtenEntry(context.directory.entries[current]), current);
        writeFormRecord(context, current, out);
      } else if (observer != nullptr) {
        observer->recordPassedOver(type);
      } else if (formsRead < runs.count) {
        records.skipTo(runs.end[formsRead]);
      }
      ++formsRead;
    } else if (type == kDataType) {
      if (matched) {
        do {
          convertKeptData(context, lookup, current, record, length, out);
        } while (records.nextDataRecord(record, length));
      } else if (observer != nullptr) {
        observer->recordPassedOver(type);
      }
    } else if (type == kEndType) {
      if (observer != nullptr) observer->endRecord();
      return okStatus();
    } else if (observer != nullptr) {
      observer->recordPassedOver(type);
    }
  }
}

void writeFormRecord(ConversionContext& context, int16_t entryIndex, ByteBuffer& out) {
  const FormEntry& entry = context.directory.entries[entryIndex];
  resetRunningSums(context.sums, entry.formCode);

  uint8_t* record = out.extend(kFormRecordSize);
  putU16(record, static_cast<uint16_t>(kFormRecordSize));
  record[kLengthFieldSize] = kFormType;
  putFormEntry(record, writtenEntry(entry));

  if (!carriesStatementLinks(entry.formCode)) return;
  // Each link names the statement form that holds its rows: list 1's form is
  // appended first, list 2's after it.
  bool list1 = context.lists.list1.rowCount > 0;
  bool list2 = context.lists.list2.rowCount > 0;
  auto first = static_cast<uint8_t>(context.directory.lastIndex + 1);
  if (list1) appendLinkLine(context, kList1LinkLine, first, out);
  if (list2) appendLinkLine(context, list2LinkLine(entry.formCode), static_cast<uint8_t>(first + (list1 ? 1 : 0)), out);
}

namespace {

template <bool kObserved>
uint16_t convertInPlace(const ConversionContext& context, const DirectoryLookup& lookup, int16_t entryIndex,
                        uint8_t* record, uint16_t length) {
  const FormEntry& entry = context.directory.entries[entryIndex];
  uint16_t oldLine = getU16(record + kLineNumberOffset);

  // Lines that are not carried still feed their sum.
  DataDecision decision;
  if (hasRunningSums(entry.formCode)) {
    decision.summed = applyRunningSums(context.sums, entry.formCode, oldLine, record + kValueOffset);
    if (decision.summed) decision.total = getI32(record + kValueOffset);
  }

  int found = lookupLine(context.index, entry.formCode, oldLine);
  if (found == kNoRow) {
    tellFate<kObserved>(context, entryIndex, decision, DataFate::kNotInTable);
    return 0;
  }
  const LineMapRow& row = kLineMap[static_cast<size_t>(found)];
  decision.kind = row.kind;
  if (row.newLine == -1) {
    tellFate<kObserved>(context, entryIndex, decision, DataFate::kNotCarried);
    return 0;
  }
  // The value kind as read decides on the amount below, whatever the
  // conversion kind makes of the attribute byte.
  uint8_t kind = record[kAttributeOffset] & kKindMask;
  uint8_t oldLink = record[kLinkOffset] & kLinkMask;

  const uint16_t newLength = applyConversionKind(row.kind, record, length);
  if (newLength == 0) {
    tellFate<kObserved>(context, entryIndex, decision, DataFate::kTooShort);
    return 0;
  }

  auto newLine = static_cast<uint16_t>(row.newLine);
  uint8_t newLink = 0;
  if (oldLink != 0) newLink = findChildForm(context.directory, lookup, entryIndex, static_cast<uint8_t>(newLine & 0xFF));

  decision.newLine = newLine;
  if (lineLevelDrops(row.level, context.level)) {
    tellFate<kObserved>(context, entryIndex, decision, DataFate::kLevel);
    return 0;
  }
  if (lineHeldOnlyForItsLink(row.level)) {
    if (newLink == 0) {
      tellFate<kObserved>(context, entryIndex, decision, DataFate::kLevel);
      return 0;
    }
    if (kind >= kFirstAmountKind) putI32(record + kValueOffset, 0);
  }

  if (newLength > kMaxWrittenDataRecordSize) {
    tellFate<kObserved>(context, entryIndex, decision, DataFate::kTooLong);
    return 0;
  }
  putU16(record, newLength);
  putU16(record + kLineNumberOffset, newLine);
  record[kLinkOffset] = newLink;
  tellFate<kObserved>(context, entryIndex, decision,
                      lineHeldOnlyForItsLink(row.level) ? DataFate::kZeroed : DataFate::kCarried);
  return newLength;
}

}  // namespace

int16_t findEntry(const DirectoryLookup& lookup, const FormEntry& record) {
  uint64_t key = recognitionKey(record.formCode, record.copy, record.parentCode, record.parentCopy, record.parentLine,
                                record.secondParentLine);
  return lookup.entryOfKey[probe(lookup.entryKey, lookup.entryOfKey, key)];
}

uint8_t findChildForm(const FormDirectory& directory, const DirectoryLookup& lookup, int16_t entryIndex, uint8_t line) {
  const FormEntry& parent = directory.entries[entryIndex];
  int16_t child = lookup.childOfKey[probe(lookup.childKey, lookup.childOfKey, childKeyOf(parent.formCode, parent.copy, line))];
  return child >= 0 ? static_cast<uint8_t>(child) : 0;
}

}  // namespace rollfwd
