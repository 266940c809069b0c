#include "returns/record_pass.h"

#include <array>

#include "returns/byte_order.h"
#include "returns/record_format.h"

namespace rollfwd {

namespace {

// Value kinds from here on are 32-bit amounts.
constexpr uint8_t kFirstAmountKind = 5;
// The box kinds of the 'X', 'Y' and 'N' conversions lie this far apart.
constexpr uint8_t kBoxKindStep = 7;
// Kind 'A' drops the last characters of a text.
constexpr uint16_t kShortenBy = 10;
// An 'A' record needs more characters than it loses, and its NUL.
constexpr uint16_t kShortenMinSize = kValueOffset + kShortenBy + 1;
constexpr uint8_t kLinkMask = 0x7F;
constexpr uint8_t kKindMask = 0x7F;

bool hasRunningSums(uint8_t formCode) { return formCode == 48 || formCode == 15 || formCode == 31; }

// Adds the amount to the sum (wrapping) and gives the sum back as amount.
void addTo(int32_t& sum, uint8_t* amount) {
  sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(getI32(amount)));
  putI32(amount, sum);
}

// The lines whose amounts the new year merges, keyed on all 16 bits of the
// old line. The amount field is read from the buffer, where bytes a record
// does not hold are 0, and only the bytes the record holds are written.
// True when the line fed a sum.
bool applyRunningSums(RunningSums& sums, uint8_t formCode, uint16_t oldLine, uint8_t* amount) {
  switch (formCode) {
    case 48:
      if (oldLine == 21) sums.form48Line21OrForm15Line64 = getI32(amount);
      if (oldLine == 25) addTo(sums.form48Line21OrForm15Line64, amount);
      return oldLine == 21 || oldLine == 25;
    case 15:
      if (oldLine == 64) sums.form48Line21OrForm15Line64 = getI32(amount);
      if (oldLine == 78) sums.form15Line78 = getI32(amount);
      if (oldLine == 74) addTo(sums.form48Line21OrForm15Line64, amount);
      if (oldLine == 88) addTo(sums.form15Line78, amount);
      return oldLine == 64 || oldLine == 78 || oldLine == 74 || oldLine == 88;
    case 31:
      if (oldLine == 24) sums.form31Line26 = getI32(amount);
      if (oldLine == 26) addTo(sums.form31Line26, amount);
      return oldLine == 24 || oldLine == 26;
    default: return false;
  }
}

// Tells the observer, when there is one, what became of the data record.
// Without kMayTell there is none, and the decision is never filled in.
template <bool kMayTell>
void decided(const PassContext& pass, int16_t entryIndex, DataDecision& decision, DataFate fate) {
  if (!kMayTell || pass.observer == nullptr) return;
  decision.fate = fate;
  pass.observer->dataRecord(newFormCode(pass.directory.entries[entryIndex].formCode), decision);
}

// The conversion of one data record in place, at `record`: its amount
// field may be read and written whole even when the record is shorter, and
// reads 0 past the record. Gives the length to write, 0 when the record is
// dropped. Inlined into the pass's loop, which calls it for most records of
// a return: a call would cost more than the work of most of them. Without
// kMayTell, for a pass without an observer, nothing is kept for one.
template <bool kMayTell>
[[gnu::always_inline]] inline uint16_t convertInPlace(PassContext& pass, int16_t entryIndex, uint8_t* record,
                                                      uint16_t length);
template <bool kMayTell>
[[gnu::always_inline]] inline uint16_t convertMappedInPlace(PassContext& pass, int16_t entryIndex, uint8_t* record,
                                                            uint16_t length, const LineMapRow& row,
                                                            DataDecision& decision);

Status convertRecordsFound(PassContext& pass);

// Converts a data record of the kept form at `entryIndex`, and writes it or
// drops it. Converted where the new return is being built, when it is built
// in memory: a record dropped leaves nothing there.
[[gnu::always_inline]] inline Status convertKeptData(PassContext& pass, int16_t entryIndex, const uint8_t* record,
                                                     uint16_t length) {
  size_t room = length < kAmountEnd ? kAmountEnd : length;
  if (uint8_t* work = pass.out.spaceFor(room); work != nullptr) {
    copyBytes(work, record, length);
    for (size_t i = length; i < kAmountEnd; ++i) work[i] = 0;
    pass.out.wrote(pass.observer == nullptr ? convertInPlace<false>(pass, entryIndex, work, length)
                                            : convertInPlace<true>(pass, entryIndex, work, length));
    return okStatus();
  }
  holdRecord(pass.buffer, record, length);
  return convertDataRecord(pass, entryIndex, length);
}

void resetRunningSums(RunningSums& sums, uint8_t formCode) {
  if (formCode == 48 || formCode == 15) sums.form48Line21OrForm15Line64 = 0;
  if (formCode == 15) sums.form15Line78 = 0;
  if (formCode == 31) sums.form31Line26 = 0;
}

Status writeLinkLine(PassContext& pass, uint16_t line, uint8_t link) {
  std::array<uint8_t, kLinkLineSize> record{};
  putU16(record.data(), static_cast<uint16_t>(kLinkLineSize));
  record[kLengthFieldSize] = kDataType;
  putU16(record.data() + kLineNumberOffset, line);
  record[kAttributeOffset] = kFirstAmountKind;
  record[kLinkOffset] = link;
  putI32(record.data() + kValueOffset, 0);
  if (pass.observer != nullptr) pass.observer->linkLine(line, link);
  return writeRecord(pass.out, record.data(), record.size());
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
int16_t recognise(const PassContext& pass, FormEntry record) {
  remapEntryParentLines(pass.index, record);
  return pass.lookup != nullptr ? findEntry(pass.directory, *pass.lookup, record) : findEntry(pass.directory, record);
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

Status convertRecords(PassContext& pass) {
  DirectoryLookup lookup;
  buildDirectoryLookup(pass.directory, lookup);
  const DirectoryLookup* walked = pass.lookup;
  pass.lookup = &lookup;
  Status status = convertRecordsFound(pass);
  pass.lookup = walked;
  return status;
}

namespace {

Status convertRecordsFound(PassContext& pass) {
  bool matched = false;
  int16_t current = -1;
  size_t formsRead = 0;
  RecordStream records(pass.in, pass.buffer);
  // Without an observer to tell of each record, a form that is not kept is
  // stepped over with its records, where the scan found them to end.
  const bool stepOver = pass.observer == nullptr && pass.directory.runEndsKnown;
  for (;;) {
    // Only the data records that are converted need the buffer: the others
    // are looked at where they stand.
    uint16_t length = 0;
    const uint8_t* record = nullptr;
    Status status = records.next(record, length);
    if (!status.ok() || length == 0) return status;
    uint8_t type = record[kLengthFieldSize];
    if (type == kFormType) {
      current = recognise(pass, formEntryOf(record));
      matched = current >= 0;
      if (matched) {
        if (pass.observer != nullptr) pass.observer->formKept(writtenEntry(pass.directory.entries[current]), current);
        status = writeFormRecord(pass, current);
      } else if (pass.observer != nullptr) {
        pass.observer->recordPassedOver();
      } else if (stepOver && formsRead < pass.directory.runEndAsRead.size()) {
        records.skipTo(pass.directory.runEndAsRead[formsRead]);
      }
      ++formsRead;
    } else if (type == kDataType) {
      if (matched) {
        // This one and the data records after it, one after the other.
        do {
          status = convertKeptData(pass, current, record, length);
        } while (status.ok() && records.nextDataRecord(record, length));
      } else if (pass.observer != nullptr) {
        pass.observer->recordPassedOver();
      }
    } else if (type == kEndType) {
      if (pass.observer != nullptr) pass.observer->endRecord();
      return readTrailer(records.file());
    } else if (pass.observer != nullptr) {
      pass.observer->recordPassedOver();
    }
    if (!status.ok()) return status;
  }
}

}  // namespace

Status writeFormRecord(PassContext& pass, int16_t entryIndex) {
  const FormEntry& entry = pass.directory.entries[entryIndex];
  resetRunningSums(pass.sums, entry.formCode);

  FormEntry written = writtenEntry(entry);
  std::array<uint8_t, kFormRecordSize> record{};
  putU16(record.data(), static_cast<uint16_t>(kFormRecordSize));
  record[kLengthFieldSize] = kFormType;
  putFormEntry(record.data(), written);
  if (Status status = writeRecord(pass.out, record.data(), record.size()); !status.ok()) return status;

  if (entry.formCode != 4 && entry.formCode != 38) return okStatus();
  // Each link names the statement form that holds its rows: list 1's form is
  // appended first, list 2's after it.
  bool list1 = pass.lists.list1.rowCount > 0;
  bool list2 = pass.lists.list2.rowCount > 0;
  auto first = static_cast<uint8_t>(pass.directory.lastIndex + 1);
  if (list1) {
    if (Status status = writeLinkLine(pass, kList1LinkLine, first); !status.ok()) return status;
  }
  if (list2) {
    uint16_t line = entry.formCode == 4 ? kList2LinkLineOfForm4 : kList2LinkLineOfForm38;
    if (Status status = writeLinkLine(pass, line, static_cast<uint8_t>(first + (list1 ? 1 : 0))); !status.ok()) return status;
  }
  return okStatus();
}

Status convertDataRecord(PassContext& pass, int16_t entryIndex, uint16_t length) {
  uint8_t* record = pass.buffer.bytes.data();
  uint16_t written = convertInPlace<true>(pass, entryIndex, record, length);
  return written == 0 ? okStatus() : writeRecord(pass.out, record, written);
}

Status convertMappedLine(PassContext& pass, int16_t entryIndex, uint16_t length, const LineMapRow& row) {
  uint8_t* record = pass.buffer.bytes.data();
  DataDecision decision;
  uint16_t written = convertMappedInPlace<true>(pass, entryIndex, record, length, row, decision);
  return written == 0 ? okStatus() : writeRecord(pass.out, record, written);
}

namespace {

template <bool kMayTell>
uint16_t convertInPlace(PassContext& pass, int16_t entryIndex, uint8_t* record, uint16_t length) {
  const FormEntry& entry = pass.directory.entries[entryIndex];
  uint16_t oldLine = getU16(record + kLineNumberOffset);

  // Lines that are not carried still feed their sum.
  DataDecision decision;
  if (hasRunningSums(entry.formCode)) {
    decision.summed = applyRunningSums(pass.sums, entry.formCode, oldLine, record + kValueOffset);
    if (decision.summed) decision.total = getI32(record + kValueOffset);
  }

  int row = lookupLine(pass.index, entry.formCode, oldLine);
  if (row == kNoRow) {
    decided<kMayTell>(pass, entryIndex, decision, DataFate::kNotInTable);
    return 0;
  }
  return convertMappedInPlace<kMayTell>(pass, entryIndex, record, length, kLineMap[static_cast<size_t>(row)], decision);
}

template <bool kMayTell>
uint16_t convertMappedInPlace(PassContext& pass, int16_t entryIndex, uint8_t* record, uint16_t length,
                              const LineMapRow& row, DataDecision& decision) {
  decision.kind = row.kind;
  if (row.newLine == -1) {
    decided<kMayTell>(pass, entryIndex, decision, DataFate::kNotCarried);
    return 0;
  }
  // The value kind as read decides on the amount below, whatever the
  // conversion kind makes of the attribute byte.
  uint8_t kind = record[kAttributeOffset] & kKindMask;
  uint8_t oldLink = record[kLinkOffset] & kLinkMask;
  bool hasValue = length > kValueOffset;

  uint16_t newLength = length;
  switch (row.kind) {
    case 'A':
      if (length < kShortenMinSize) {
        decided<kMayTell>(pass, entryIndex, decision, DataFate::kTooShort);
        return 0;
      }
      newLength = static_cast<uint16_t>(length - kShortenBy);
      record[newLength - 1] = 0;
      break;
    case 'X':
      record[kAttributeOffset] = static_cast<uint8_t>(record[kAttributeOffset] + kBoxKindStep);
      if (hasValue) record[kValueOffset] = record[kValueOffset] == 'Y' ? 'X' : ' ';
      break;
    case 'Y':
      record[kAttributeOffset] = static_cast<uint8_t>(record[kAttributeOffset] - kBoxKindStep);
      if (hasValue) record[kValueOffset] = 'Y';
      break;
    case 'N':
      record[kAttributeOffset] = static_cast<uint8_t>(record[kAttributeOffset] - kBoxKindStep);
      if (hasValue) record[kValueOffset] = 'N';
      break;
    default: break;
  }

  auto newLine = static_cast<uint16_t>(row.newLine);
  uint8_t newLink = 0;
  if (oldLink != 0) {
    auto line = static_cast<uint8_t>(newLine & 0xFF);
    newLink = pass.lookup != nullptr ? findChildForm(pass.directory, *pass.lookup, entryIndex, line)
                                     : findChildForm(pass.directory, entryIndex, line);
  }

  decision.newLine = newLine;
  if ((row.level == '0' && pass.level == '1') || row.level > pass.level) {
    decided<kMayTell>(pass, entryIndex, decision, DataFate::kLevel);
    return 0;
  }
  if (row.level == '0') {
    // A line the new year does not carry survives only to hold its link.
    if (newLink == 0) {
      decided<kMayTell>(pass, entryIndex, decision, DataFate::kLevel);
      return 0;
    }
    if (kind >= kFirstAmountKind) putI32(record + kValueOffset, 0);
  }

  if (newLength > kMaxWrittenDataRecordSize) {
    decided<kMayTell>(pass, entryIndex, decision, DataFate::kTooLong);
    return 0;
  }
  putU16(record, newLength);
  putU16(record + kLineNumberOffset, newLine);
  record[kLinkOffset] = newLink;
  decided<kMayTell>(pass, entryIndex, decision, row.level == '0' ? DataFate::kZeroed : DataFate::kCarried);
  return newLength;
}

}  // namespace

int16_t findEntry(const FormDirectory& directory, const FormEntry& record) {
  for (int16_t i = 0; i <= directory.lastIndex; ++i) {
    const FormEntry& e = directory.entries[i];
    if (e.formCode == record.formCode && (directory.copyAsRead[i] & 0xFF) == record.copy &&
        e.parentCode == record.parentCode && (directory.parentCopyAsRead[i] & 0xFF) == record.parentCopy &&
        e.parentLine == record.parentLine && e.secondParentLine == record.secondParentLine) {
      return i;
    }
  }
  return -1;
}

int16_t findEntry(const FormDirectory&, const DirectoryLookup& lookup, const FormEntry& record) {
  uint64_t key = recognitionKey(record.formCode, record.copy, record.parentCode, record.parentCopy, record.parentLine,
                                record.secondParentLine);
  return lookup.entryOfKey[probe(lookup.entryKey, lookup.entryOfKey, key)];
}

uint8_t findChildForm(const FormDirectory& directory, const DirectoryLookup& lookup, int16_t entryIndex, uint8_t line) {
  const FormEntry& parent = directory.entries[entryIndex];
  int16_t child = lookup.childOfKey[probe(lookup.childKey, lookup.childOfKey, childKeyOf(parent.formCode, parent.copy, line))];
  return child >= 0 ? static_cast<uint8_t>(child) : 0;
}

uint8_t findChildForm(const FormDirectory& directory, int16_t entryIndex, uint8_t line) {
  const FormEntry& parent = directory.entries[entryIndex];
  for (int16_t i = 0; i <= directory.lastIndex; ++i) {
    const FormEntry& e = directory.entries[i];
    if (e.parentCode == parent.formCode && e.parentCopy == parent.copy &&
        (e.parentLine == line || e.secondParentLine == line)) {
      return static_cast<uint8_t>(i);
    }
  }
  return 0;
}

}  // namespace rollfwd
