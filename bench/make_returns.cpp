// Writes a folder of realistic old-year returns for the benchmark:
//
//   bench_make_returns FOLDER COUNT [SEED]
//
// Return i is R<i, 7 digits>.R92 and depends only on SEED and i, so the
// first 1,000 returns of a 10,000-return folder equal a 1,000-return folder.
// Each return holds 20 to 80 forms (a main form, copies of the usual
// schedules, forms attached to those, old statements under forms 4 and 38,
// and forms the new year drops) and 100 to 400 data records on lines the
// LineMap carries, drops or merges, framed as the project's record format
// says and ended by the old trailer. FOLDER is made when it is not there. A
// summary line goes to standard output.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "returns/byte_order.h"
#include "returns/conversion_tables.h"
#include "returns/record_format.h"
#include "returns/records.h"

namespace rollfwd {
namespace {

// splitmix64: small, fast and the same on every host.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  int between(int low, int high) { return low + static_cast<int>(next() % static_cast<uint64_t>(high - low + 1)); }
  bool chance(int percent) { return between(1, 100) <= percent; }
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[next() % N];
  }
};

// The old lines the LineMap has a row for, per form code.
struct LineCatalogue {
  std::array<std::vector<uint8_t>, kFormTableRows> lines;
};

LineCatalogue makeCatalogue() {
  LineCatalogue catalogue;
  for (const LineMapRow& row : kLineMap) {
    if (row.formCode >= kLineMapEndCode) break;
    catalogue.lines[row.formCode].push_back(row.oldLine);
  }
  return catalogue;
}

bool hasLine(const LineCatalogue& catalogue, uint8_t code, uint8_t line) {
  const std::vector<uint8_t>& lines = catalogue.lines[code];
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

constexpr const char* kFirstNames[] = {"JOHN", "MARY", "ROBERT", "LINDA", "JAMES", "PATRICIA", "MICHAEL",
                                       "BARBARA", "WILLIAM", "ELIZABETH", "DAVID", "JENNIFER", "RICHARD",
                                       "SUSAN", "JOSEPH", "MARGARET", "THOMAS", "DOROTHY", "CHARLES", "ANN"};
constexpr const char* kLastNames[] = {"SMITH", "JOHNSON", "WILLIAMS", "BROWN", "JONES", "MILLER", "DAVIS",
                                      "GARCIA", "WILSON", "ANDERSON", "TAYLOR", "MOORE", "MARTIN", "JACKSON",
                                      "THOMPSON", "WHITE", "VAN DYKE", "O'NEIL", "KOWALSKI", "NGUYEN"};
constexpr const char* kStreets[] = {"MAPLE AVENUE", "MAIN STREET", "OAK DRIVE", "ELM COURT", "PARK ROAD",
                                    "LAKE SHORE BLVD", "CEDAR LANE", "HIGHLAND AVE", "RIVER ROAD", "MILL ST"};
constexpr const char* kCities[] = {"DAYTON", "SPRINGFIELD", "COLUMBUS", "MADISON", "FRANKLIN",
                                   "GREENVILLE", "BRISTOL", "CLINTON", "SALEM", "FAIRVIEW"};
constexpr const char* kStates[] = {"OH", "IL", "WI", "PA", "NY", "TX", "CA", "GA", "MI", "IN"};
constexpr const char* kPayers[] = {"MIAMI VALLEY POWER CO", "FIRST NATIONAL BANK", "ACME TOOL AND DIE",
                                   "COUNTY SCHOOL BOARD", "GREAT LAKES SAVINGS", "ST MARY HOSPITAL",
                                   "MIDWEST FREIGHT LINES", "CITY OF SPRINGFIELD", "NORTHERN MUTUAL"};
constexpr const char* kItems[] = {"UNION DUES", "SAFETY SHOES AND GLOVES", "PROFESSIONAL JOURNALS",
                                  "TAX PREPARATION FEE", "SAFE DEPOSIT BOX", "UNIFORM CLEANING",
                                  "CONTINUING EDUCATION", "SMALL TOOLS", "HOME OFFICE SUPPLIES"};

// Schedules that hang on the main form, weighted by repetition; the codes of
// level '0' are forms the new year drops, with everything attached to them.
constexpr uint8_t kMainChildren[] = {10, 10, 10, 10, 10, 11, 11, 12, 3,  3,  4,  6,  7,  15, 15,
                                     18, 22, 24, 28, 31, 34, 36, 38, 39, 40, 42, 42, 43, 44, 46,
                                     47, 48, 48, 53, 60, 61, 64, 65, 5,  8,  9,  14, 16, 20, 45};
// Forms that hang on a schedule.
constexpr uint8_t kSubChildren[] = {13, 13, 22, 39, 40, 65, 11, 42, 5, 8};

struct PlannedForm {
  uint8_t code = 0;
  int parent = -1;  // index into the plan
  uint8_t parentLine = 0;
  uint8_t secondParentLine = 0;
  std::vector<int> children;
  // Filled when the file order is known.
  int index = 0;
  uint8_t copy = 0;
  uint8_t nextCopy = 0;
};

struct Plan {
  std::vector<PlannedForm> forms;
  std::vector<int> order;  // plan indices in file order
};

int addForm(Plan& plan, uint8_t code, int parent, uint8_t line) {
  PlannedForm form;
  form.code = code;
  form.parent = parent;
  form.parentLine = line;
  form.secondParentLine = line;
  plan.forms.push_back(form);
  int added = static_cast<int>(plan.forms.size()) - 1;
  if (parent >= 0) plan.forms[parent].children.push_back(added);
  return added;
}

// Lines below this one of a main form hold the names and the address.
constexpr uint8_t kFirstAmountLine = 22;

// A line of `parent` that the LineMap knows (one in twenty is not, so that
// the child is dropped), or any line for a parent without a block; on a main
// form, an amount line.
uint8_t parentLineFor(Random& random, const LineCatalogue& catalogue, uint8_t parentCode, bool mainForm) {
  const std::vector<uint8_t>& lines = catalogue.lines[parentCode];
  int lowest = mainForm ? kFirstAmountLine : 0;
  if (lines.empty()) return static_cast<uint8_t>(random.between(lowest, 60));
  if (random.chance(5)) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      auto line = static_cast<uint8_t>(random.between(lowest, 250));
      if (!hasLine(catalogue, parentCode, line)) return line;
    }
  }
  for (;;) {
    uint8_t line = lines[random.next() % lines.size()];
    if (line >= lowest) return line;
  }
}

Plan planForms(Random& random, const LineCatalogue& catalogue, uint8_t mainCode, int formCount) {
  Plan plan;
  addForm(plan, mainCode, -1, 0);
  // Old statements: form 41 under form 4 (lines 30 and 80) or form 38
  // (lines 18 and 52), feeding the new statement forms 70 and 71.
  if (random.chance(40)) {
    bool underFour = random.chance(60);
    uint8_t holder = underFour ? 4 : 38;
    int schedule = addForm(plan, holder, 0, parentLineFor(random, catalogue, mainCode, true));
    if (random.chance(80)) addForm(plan, 41, schedule, underFour ? 30 : 18);
    if (random.chance(50)) addForm(plan, 41, schedule, underFour ? 80 : 52);
  }
  // A second main form now and then: the spouse's, hanging on nothing.
  if (random.chance(15)) addForm(plan, mainCode == 1 ? 2 : 1, -1, 0);
  while (static_cast<int>(plan.forms.size()) < formCount) {
    bool onMain = plan.forms.size() < 3 || random.chance(65);
    int parent = 0;
    uint8_t code;
    if (onMain) {
      code = random.pick(kMainChildren);
    } else {
      parent = 1 + static_cast<int>(random.next() % (plan.forms.size() - 1));
      // Keep the trees shallow: a schedule's own attachments take no more.
      if (plan.forms[parent].parent < 0 || plan.forms[plan.forms[parent].parent].parent >= 0) parent = 0;
      code = parent == 0 ? random.pick(kMainChildren) : random.pick(kSubChildren);
    }
    addForm(plan, code, parent, parentLineFor(random, catalogue, plan.forms[parent].code, plan.forms[parent].parent < 0));
  }
  // File order: every form right after its parent, depth first; forms that
  // hang on nothing start their own tree.
  std::vector<int> stack;
  for (int i = static_cast<int>(plan.forms.size()) - 1; i >= 0; --i) {
    if (plan.forms[i].parent < 0) stack.push_back(i);
  }
  while (!stack.empty()) {
    int f = stack.back();
    stack.pop_back();
    plan.forms[f].index = static_cast<int>(plan.order.size());
    plan.order.push_back(f);
    const std::vector<int>& children = plan.forms[f].children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  // Copies count across the whole return in file order; byte 10 names the
  // next form record of the same code, the last one itself.
  std::array<int, 256> copies{};
  std::array<int, 256> lastOfCode;
  lastOfCode.fill(-1);
  for (int f : plan.order) {
    PlannedForm& form = plan.forms[f];
    form.copy = static_cast<uint8_t>(++copies[form.code]);
    form.nextCopy = static_cast<uint8_t>(form.index);
    if (lastOfCode[form.code] >= 0) plan.forms[lastOfCode[form.code]].nextCopy = static_cast<uint8_t>(form.index);
    lastOfCode[form.code] = f;
  }
  return plan;
}

struct Counts {
  long forms = 0;
  long dataRecords = 0;
  long bytes = 0;
  // Per return: the fewest and most forms and data records.
  long fewestForms = 1 << 30, mostForms = 0;
  long fewestData = 1 << 30, mostData = 0;
};

// The data records of one form, built before anything is written so that
// the return can be given exactly its number of records.
struct FormRecords {
  std::vector<std::vector<uint8_t>> records;

  void text(uint16_t line, const char* value, uint8_t link = 0) {
    size_t length = std::min<size_t>(std::strlen(value), 40);
    std::vector<uint8_t>& record = start(kValueOffset + length + 1, line, 0, link);
    std::memcpy(record.data() + kValueOffset, value, length);
  }
  void amount(uint16_t line, int32_t value, uint8_t link = 0) {
    putI32(start(kValueOffset + 4, line, 5, link).data() + kValueOffset, value);
  }
  void box(uint16_t line, char value) { start(kValueOffset + 1, line, 3, 0)[kValueOffset] = static_cast<uint8_t>(value); }

 private:
  std::vector<uint8_t>& start(size_t length, uint16_t line, uint8_t kind, uint8_t link) {
    std::vector<uint8_t>& record = records.emplace_back(length, 0);
    putU16(record.data(), static_cast<uint16_t>(length));
    record[kLengthFieldSize] = kDataType;
    putU16(record.data() + kLineNumberOffset, line);
    record[kAttributeOffset] = kind;
    record[kLinkOffset] = link;
    return record;
  }
};

// The name, address and identity lines of a main form, on the lines the
// labels read (form 1: 0, 1, 9, 10, 18-21; form 2: 0, 1, 8, 9, 16-19).
void addIdentity(FormRecords& out, Random& random, uint8_t code) {
  bool one = code == 1;
  const char* last = random.pick(kLastNames);
  out.text(0, random.pick(kFirstNames));
  out.text(1, last);
  char ssn[16];
  std::snprintf(ssn, sizeof ssn, "%03d-%02d-%04d", random.between(100, 899), random.between(10, 99),
                random.between(1000, 9999));
  out.text(2, ssn);
  if (random.chance(55)) {
    out.text(one ? 9 : 8, random.pick(kFirstNames));
    out.text(one ? 10 : 9, random.chance(75) ? last : random.pick(kLastNames));
  }
  char street[40];
  std::snprintf(street, sizeof street, "%d %s", random.between(1, 9999), random.pick(kStreets));
  char zip[12];
  std::snprintf(zip, sizeof zip, "%05d", random.between(10000, 99999));
  out.text(one ? 18 : 16, street);
  out.text(one ? 19 : 17, random.pick(kCities));
  out.text(one ? 20 : 18, random.pick(kStates));
  out.text(one ? 21 : 19, zip);
}

// Lines that decide something in the conversion: the yes-boxes that drop a
// form, and the pairs of amounts the new year folds into one line.
void addSpecialLines(FormRecords& out, Random& random, uint8_t code) {
  switch (code) {
    case 48:
      out.box(11, random.chance(20) ? 'Y' : 'N');
      out.amount(21, random.between(0, 5000));
      out.amount(25, random.between(0, 5000));
      break;
    case 64:
      out.box(4, random.chance(20) ? 'Y' : 'N');
      break;
    case 46:
      out.box(8, random.chance(20) ? 'Y' : 'N');
      break;
    case 15:
      out.amount(64, random.between(0, 20000));
      out.amount(74, random.between(0, 20000));
      out.amount(78, random.between(0, 20000));
      out.amount(88, random.between(0, 20000));
      break;
    case 31:
      out.amount(24, random.between(0, 8000));
      out.amount(26, random.between(0, 8000));
      break;
    default:
      break;
  }
}

// The rows of an old statement: a description on each odd line of 3-31 and
// the amount on the even line after it.
void addStatementRows(FormRecords& out, Random& random) {
  int rows = random.between(1, 15);
  for (int r = 0; r < rows; ++r) {
    auto line = static_cast<uint16_t>(3 + 2 * r);
    out.text(line, random.pick(kItems));
    out.amount(static_cast<uint16_t>(line + 1), random.between(5, 900));
  }
}

// One data record of `code` on a line of its LineMap block (one in ten on a
// line the block lacks, which the conversion drops).
void addLine(FormRecords& out, Random& random, const LineCatalogue& catalogue, uint8_t code, bool mainForm) {
  const std::vector<uint8_t>& lines = catalogue.lines[code];
  uint16_t line = lines.empty() || random.chance(10) ? static_cast<uint16_t>(random.between(0, 230))
                                                     : lines[random.next() % lines.size()];
  // The identity lines of a main form are written once, by addIdentity.
  if (mainForm && line < kFirstAmountLine) line = static_cast<uint16_t>(line + 100);
  if (code == 36 && line == 0) {
    // A long description that the new year shortens by 10 characters.
    char description[41];
    std::snprintf(description, sizeof description, "%-40s", random.pick(kItems));
    out.text(line, description);
    return;
  }
  int choice = random.between(1, 100);
  if (line == 0 || choice <= 20) {
    out.text(line, line == 0 ? random.pick(kPayers) : random.pick(kItems));
  } else if (choice <= 30) {
    out.box(line, random.pick({'X', 'Y', 'N', ' '}));
  } else {
    out.amount(line, random.between(-500, 90000));
  }
}

// One return is built whole in memory and written in one call.
using ReturnBytes = std::vector<uint8_t>;

void writeRaw(ReturnBytes& out, const uint8_t* bytes, size_t length, Counts& counts) {
  out.insert(out.end(), bytes, bytes + length);
  counts.bytes += static_cast<long>(length);
}

void writeForm(ReturnBytes& out, const PlannedForm& planned, const Plan& plan, const char* title, Counts& counts) {
  FormEntry entry{};
  entry.formCode = planned.code;
  entry.copy = planned.copy;
  if (planned.parent >= 0) {
    const PlannedForm& parent = plan.forms[planned.parent];
    entry.parentCode = parent.code;
    entry.parentCopy = parent.copy;
    entry.parentLine = planned.parentLine;
    entry.secondParentLine = planned.secondParentLine;
  }
  entry.shortText = {'1', 0};
  entry.nextCopy = planned.nextCopy;
  entry.status = 1;
  std::memcpy(entry.title.data(), title, std::min(std::strlen(title), entry.title.size()));
  entry.carried34 = {0xFF, 0xFF};
  entry.carried36 = {0xFF, 0xFF};
  uint8_t record[kFormRecordSize];
  putU16(record, static_cast<uint16_t>(kFormRecordSize));
  record[kLengthFieldSize] = kFormType;
  putFormEntry(record, entry);
  writeRaw(out, record, sizeof record, counts);
  ++counts.forms;
}

void writeReturn(ReturnBytes& out, uint64_t seed, const LineCatalogue& catalogue, Counts& counts) {
  long formsBefore = counts.forms, dataBefore = counts.dataRecords;
  Random random{seed};
  uint8_t mainCode = random.chance(85) ? 1 : 2;
  int formCount = random.between(20, 80);
  int dataTarget = random.between(100, 400);
  Plan plan = planForms(random, catalogue, mainCode, formCount);

  // Every form first gets the records it must have: the identity of a main
  // form, its special lines, the rows of a statement, and on each line that
  // a child hangs on an amount that links the first child attached there.
  std::vector<FormRecords> records(plan.forms.size());
  int count = 0;
  for (size_t f = 0; f < plan.forms.size(); ++f) {
    const PlannedForm& form = plan.forms[f];
    FormRecords& out = records[f];
    if (form.code == 41) {
      addStatementRows(out, random);
    } else {
      if (form.parent < 0) addIdentity(out, random, form.code);
      addSpecialLines(out, random, form.code);
      std::vector<uint8_t> linked;
      for (int c : form.children) {
        const PlannedForm& child = plan.forms[c];
        if (std::find(linked.begin(), linked.end(), child.parentLine) != linked.end()) continue;
        linked.push_back(child.parentLine);
        out.amount(child.parentLine, random.between(100, 60000), static_cast<uint8_t>(child.index));
      }
    }
    count += static_cast<int>(out.records.size());
  }
  // Then lines at random until the return holds its number of records.
  for (; count < dataTarget; ++count) {
    size_t f = random.next() % plan.forms.size();
    if (plan.forms[f].code == 41) f = 0;  // a statement holds only its rows
    addLine(records[f], random, catalogue, plan.forms[f].code, plan.forms[f].parent < 0);
  }

  uint8_t header[kHeaderRecordSize] = {};
  putU16(header, static_cast<uint16_t>(kHeaderRecordSize));
  header[kLengthFieldSize] = kHeaderType;
  std::memcpy(header + kCreatorStampOffset, "RETURN92", kCreatorStampSize);
  for (size_t i = kCreatorStampOffset + kCreatorStampSize; i < kHeaderRecordSize; ++i) {
    header[i] = static_cast<uint8_t>(random.next());
  }
  writeRaw(out, header, sizeof header, counts);
  for (int f : plan.order) {
    const PlannedForm& form = plan.forms[f];
    writeForm(out, form, plan, form.parent < 0 ? random.pick(kLastNames) : random.pick(kPayers), counts);
    for (const std::vector<uint8_t>& record : records[f].records) {
      writeRaw(out, record.data(), record.size(), counts);
      ++counts.dataRecords;
    }
  }
  uint8_t end[kEndRecordSize];
  putU16(end, static_cast<uint16_t>(kEndRecordSize));
  end[kLengthFieldSize] = kEndType;
  writeRaw(out, end, sizeof end, counts);
  out.resize(out.size() + kOldTrailerSize, 0);
  counts.bytes += static_cast<long>(kOldTrailerSize);
  long forms = counts.forms - formsBefore, data = counts.dataRecords - dataBefore;
  counts.fewestForms = std::min(counts.fewestForms, forms);
  counts.mostForms = std::max(counts.mostForms, forms);
  counts.fewestData = std::min(counts.fewestData, data);
  counts.mostData = std::max(counts.mostData, data);
}

int run(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s FOLDER COUNT [SEED]\n", argv[0]);
    return 2;
  }
  std::string folder = argv[1];
  long count = std::strtol(argv[2], nullptr, 10);
  uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1992;
  if (count < 1 || count > 9999999) {
    std::fprintf(stderr, "%s: COUNT must be 1 to 9999999\n", argv[0]);
    return 2;
  }
  // Made with its parents, as mkdir -p makes it.
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    std::fprintf(stderr, "%s: cannot make %s: %s\n", argv[0], folder.c_str(), made.message().c_str());
    return 1;
  }
  LineCatalogue catalogue = makeCatalogue();
  Counts counts;
  ReturnBytes bytes;
  for (long i = 1; i <= count; ++i) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/R%07ld.R92", folder.c_str(), i);
    // Created or emptied: a folder made again from the same seed holds the
    // same returns.
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
      std::fprintf(stderr, "%s: cannot create %s: %s\n", argv[0], path, std::strerror(errno));
      return 1;
    }
    bytes.clear();
    writeReturn(bytes, seed * 1000003u + static_cast<uint64_t>(i), catalogue, counts);
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    int reason = written ? 0 : errno;
    if (std::fclose(out) != 0 && reason == 0) reason = errno;
    if (!written || reason != 0) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path, std::strerror(reason));
      return 1;
    }
  }
  std::printf("%ld %s, %ld bytes; forms %ld (%ld-%ld a return), data records %ld (%ld-%ld a return)\n", count,
              count == 1 ? "return" : "returns", counts.bytes, counts.forms, counts.fewestForms, counts.mostForms,
              counts.dataRecords, counts.fewestData, counts.mostData);
  return 0;
}

}  // namespace
}  // namespace rollfwd

int main(int argc, char** argv) { return rollfwd::run(argc, argv); }
