#include "returns/form_directory.h"

#include <utility>

#include "returns/byte_order.h"
#include "returns/record_format.h"
#include "returns/tax_rules.h"

namespace rollfwd {

namespace {

constexpr uint8_t kRemoved = 0;  // form code of a removed entry: no form
// A next-copy link of 255 names no index; compaction leaves it alone.
constexpr uint8_t kNoIndex = 255;

// Byte 10 of every entry of codes 0-71 names the next entry of its code in
// index order, the last one itself.
void rebuildCopyLinks(FormDirectory& directory) {
  // From the last entry back: the entry of each code met most recently is
  // the next one of that code.
  std::array<int16_t, kFormTableRows> following;
  following.fill(-1);
  for (int16_t i = directory.lastIndex; i >= 0; --i) {
    uint8_t code = directory.entries[i].formCode;
    if (code >= kFormTableRows) continue;
    directory.entries[i].nextCopy = static_cast<uint8_t>(following[code] >= 0 ? following[code] : i);
    following[code] = i;
  }
}

bool removedByLevel(const FormEntry& e, ConversionLevel level) {
  return levelRemovesForm(e.formCode, level) || e.parentLine == kLineNotCarried;
}

}  // namespace

void emptyDirectory(FormDirectory& directory) { directory.lastIndex = -1; }

Status scanForms(RecordReader& records, const LineIndex& index, FormDirectory& directory, StatementLists& lists,
                 FormRuns& runs, CarryObserver* observer) {
  int16_t current = -1;  // no form record read yet
  bool list1 = false;
  bool list2 = false;
  // The data records of the current form that the scan looks at: those of
  // a form that a yes-box can mark for removal, or of an old statement.
  bool watched = false;
  int32_t ordinal = -1;  // of the record after the header, for an observer
  int32_t dataRecords = 0;
  runs.count = 0;
  // The records of the form before end where the next form record or the
  // end record starts, or where the records end.
  auto endRun = [&](size_t at) {
    if (current < 0) return;
    runs.end[static_cast<size_t>(current)] = static_cast<uint32_t>(at);
    runs.count = static_cast<size_t>(current) + 1;
  };
  for (;;) {
    uint16_t length = 0;
    const uint8_t* record = nullptr;
    const size_t at = records.offset();
    const StatusCode read = records.next(record, length);
    if (read != StatusCode::kOk) return failure(read);
    if (length == 0) {
      endRun(at);
      if (observer != nullptr) observer->recordsScanned(directory.lastIndex + 1, dataRecords);
      return okStatus();
    }
    ++ordinal;
    uint8_t type = record[kLengthFieldSize];
    if (type == kFormType) {
      if (directory.lastIndex + 1 >= kDirectoryCapacity) return failure(StatusCode::kTooManyForms);
      endRun(at);
      current = ++directory.lastIndex;
      runs.start[static_cast<size_t>(current)] = static_cast<uint32_t>(at);
      FormEntry& entry = directory.entries[current];
      entry = formEntryOf(record);
      list1 = feedsList(entry, kList1Feed);
      list2 = feedsList(entry, kList2Feed);
      watched = list1 || list2 || hasRemovalMark(entry.formCode);
      remapParentLines(directory, index, current);
      runs.key[static_cast<size_t>(current)] = recognitionKey(entry);
      if (!watched) {
        auto skipped = static_cast<int32_t>(records.skipDataRecords());
        ordinal += skipped;
        dataRecords += skipped;
      }
    } else if (type == kDataType) {
      ++dataRecords;
      if (!watched) continue;
      FormEntry& entry = directory.entries[current];
      uint16_t line = getU16(record + kLineNumberOffset);
      if (length > kValueOffset && record[kValueOffset] == 'Y' && isRemovalMark(entry.formCode, line)) {
        entry.parentLine = kLineNotCarried;
        if (observer != nullptr) observer->removalMarked(current);
      }
      StatementFiling filing;
      if (list1) filing = collectStatementRow(lists.list1, record, length);
      if (list2) filing = collectStatementRow(lists.list2, record, length);
      if (observer != nullptr && (list1 || list2)) observer->statementLine(ordinal, list1 ? 1 : 2, filing);
    } else if (type == kEndType) {
      endRun(at);
      if (observer != nullptr) observer->recordsScanned(directory.lastIndex + 1, dataRecords);
      return okStatus();
    }
  }
}

namespace {

// The entries of each form code and the entries hanging on each form code,
// in index order, so that a removal visits only those that it can concern:
// walking the whole directory for every removal and every dependant costs
// several times the rest of the conversion of a return with many forms
// removed.
// Form codes and parent codes never change while the directory is pruned,
// but for a removed entry's code becoming 0, which every visit checks.
struct CodeChains {
  static constexpr int16_t kEnd = -1;
  std::array<int16_t, 256> firstOfCode;
  std::array<int16_t, 256> firstWithParent;
  std::array<int16_t, kDirectoryCapacity> nextOfCode;
  std::array<int16_t, kDirectoryCapacity> nextWithParent;
};

void buildChains(const FormDirectory& directory, CodeChains& chains) {
  chains.firstOfCode.fill(CodeChains::kEnd);
  chains.firstWithParent.fill(CodeChains::kEnd);
  for (int16_t i = directory.lastIndex; i >= 0; --i) {
    const FormEntry& e = directory.entries[i];
    chains.nextOfCode[static_cast<size_t>(i)] = std::exchange(chains.firstOfCode[e.formCode], i);
    chains.nextWithParent[static_cast<size_t>(i)] = std::exchange(chains.firstWithParent[e.parentCode], i);
  }
}

// Steps 1 and 2 of renumbering: every form code's chain of next-copy links
// rebuilt in index order, then entry `removed` taken out of its form's chain.
void relinkWithout(FormDirectory& directory, int16_t removed) {
  auto& entries = directory.entries;
  const uint8_t form = entries[removed].formCode;
  rebuildCopyLinks(directory);
  // Only codes 0-71 have a rebuilt chain.
  if (form >= kFormTableRows) return;
  const int16_t last = directory.lastIndex;
  for (int16_t i = 0; i <= last; ++i) {
    FormEntry& e = entries[i];
    if (i == removed || e.formCode != form || e.nextCopy != removed) continue;
    e.nextCopy = entries[removed].nextCopy == removed ? static_cast<uint8_t>(i) : entries[removed].nextCopy;
    break;
  }
}

// Step 3 of renumbering: the copies of the removed entry's form above its
// copy close the gap, the parent copies of the dependants after each
// following it.
void closeCopyGap(FormDirectory& directory, const CodeChains& chains, int16_t removed) {
  auto& entries = directory.entries;
  const uint8_t form = entries[removed].formCode;
  const uint8_t copy = entries[removed].copy;
  for (int16_t i = chains.firstOfCode[form]; i != CodeChains::kEnd; i = chains.nextOfCode[static_cast<size_t>(i)]) {
    FormEntry& e = entries[i];
    if (i == removed || e.formCode != form || e.copy <= copy) continue;
    for (int16_t k = chains.firstWithParent[form]; k != CodeChains::kEnd;
         k = chains.nextWithParent[static_cast<size_t>(k)]) {
      if (k <= i) continue;
      FormEntry& dependant = entries[k];
      if (dependant.parentCopy == e.copy) --dependant.parentCopy;
    }
    --e.copy;
  }
}

// The removal most recently renumbered, with its form code before the mark.
struct LastRemoval {
  int16_t index = -1;
  uint8_t formCode = 0;
};

// Marks entry `removed` removed (form code 0) after removing, depth first,
// every entry after it that hangs on it, and closes the gap in the copy
// numbers of its form, leaving out the link steps. Each renumbering rebuilds
// the links of every entry of codes 0-71 from the codes alone, and nothing
// between two renumberings reads them, so the links a run of removals leaves
// are those of its last renumbering: relinkAfterLastRemoval() gives them
// once at the end, instead of a rebuild for every removal.
void removeWithDependants(FormDirectory& directory, const CodeChains& chains, int16_t removed, LastRemoval& lastRemoval,
                          CarryObserver* observer) {
  const uint8_t form = directory.entries[removed].formCode;
  for (int16_t j = chains.firstWithParent[form]; j != CodeChains::kEnd;
       j = chains.nextWithParent[static_cast<size_t>(j)]) {
    if (j <= removed) continue;
    const FormEntry& e = directory.entries[j];
    const FormEntry& parent = directory.entries[removed];  // as renumbered so far
    if (e.formCode != kRemoved && e.parentCode == parent.formCode && e.parentCopy == parent.copy) {
      if (observer != nullptr) observer->formRemoved(j, FormRemoval::kParentRemoved);
      removeWithDependants(directory, chains, j, lastRemoval, observer);
    }
  }
  closeCopyGap(directory, chains, removed);
  lastRemoval = {removed, directory.entries[removed].formCode};
  directory.entries[removed].formCode = kRemoved;
}

// The link steps of the last renumbering, with its entry's code as it stood.
void relinkAfterLastRemoval(FormDirectory& directory, const LastRemoval& lastRemoval) {
  if (lastRemoval.index < 0) return;
  FormEntry& entry = directory.entries[lastRemoval.index];
  entry.formCode = lastRemoval.formCode;
  relinkWithout(directory, lastRemoval.index);
  entry.formCode = kRemoved;
}

}  // namespace

void pruneForms(FormDirectory& directory, ConversionLevel level, CarryObserver* observer) {
  CodeChains chains;
  buildChains(directory, chains);
  LastRemoval lastRemoval;
  const int16_t last = directory.lastIndex;
  for (int16_t i = 0; i <= last; ++i) {
    const FormEntry& e = directory.entries[i];
    if (e.formCode == kRemoved) continue;
    if (!removedByLevel(e, level)) continue;
    // Indices still stand as read: compaction comes after.
    if (observer != nullptr) {
      observer->formRemoved(i, e.parentLine == kLineNotCarried && !levelRemovesForm(e.formCode, level)
                                   ? FormRemoval::kParentLineNotCarried
                                   : FormRemoval::kLevel);
    }
    removeWithDependants(directory, chains, i, lastRemoval, observer);
  }
  relinkAfterLastRemoval(directory, lastRemoval);
  compactDirectory(directory);
}

void compactDirectory(FormDirectory& directory) {
  auto& entries = directory.entries;
  const int16_t oldLast = directory.lastIndex;
  // Moving the entries above a removed one down, one removal after the
  // other, lowers every link above it by one: so a link ends lowered by the
  // number of removed entries below the index it names. One pass moves every
  // entry straight to its place and lowers its link by that count.
  // A link past the last entry is lowered by them all.
  std::array<uint8_t, kDirectoryCapacity> removedBelow;
  uint8_t removals = 0;
  for (int16_t i = 0; i <= oldLast; ++i) {
    removedBelow[static_cast<size_t>(i)] = removals;
    if (entries[i].formCode == kRemoved) ++removals;
  }
  if (removals == 0) return;

  int16_t p = 0;
  for (int16_t i = 0; i <= oldLast; ++i) {
    if (entries[i].formCode == kRemoved) continue;
    if (p != i) {
      entries[p] = entries[i];
      directory.copyAsRead[p] = directory.copyAsRead[i];
      directory.parentCopyAsRead[p] = directory.parentCopyAsRead[i];
    }
    uint8_t& next = entries[p].nextCopy;
    if (next < kNoIndex) next = static_cast<uint8_t>(next - (next > oldLast ? removals : removedBelow[next]));
    ++p;
  }
  directory.lastIndex = static_cast<int16_t>(p - 1);
}

}  // namespace rollfwd
