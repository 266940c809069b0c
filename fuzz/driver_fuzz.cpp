// The command line and the control file through the whole run, in-process:
// the input up to its first NUL byte holds the arguments, one per line; the
// bytes after it are the control file C:\TAX\RUN.CTL. The disk holds old
// returns (a whole one, one cut short, one of level-2 forms only), new-year
// returns to print labels from and an existing new return; keys answer the
// questions. The run must end with one of the documented statuses, and in
// conversion mode leave every old return as it was, no temporary file, and
// only well-formed new returns beside the ones that were there.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "testing/scripted_terminal.h"
#include "testing/new_return_check.h"
#include "testing/operation_log.h"
#include "testing/memory_file_system.h"
#include "run/conversion_work.h"
#include "run/labels_work.h"
#include "run/run_driver.h"
#include "tools/return_text.h"

namespace {

using namespace rollfwd;
using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxArguments = 24;
const char* const kDirectories[] = {"C:\\OLD", "C:\\NEW", "C:\\TAX"};
constexpr char kControlFile[] = "C:\\TAX\\RUN.CTL";

class FakeProcess : public Process {
 public:
  Status handOver(const char*) override { return hostFailure(ENOENT); }  // the hand-over failed
};

Bytes build(const char* text) {
  Bytes bytes;
  std::string error;
  if (!buildReturnFromText(text, bytes, error)) {
    std::fprintf(stderr, "driver_fuzz: %s\n", error.c_str());
    std::abort();
  }
  return bytes;
}

// The disk every run starts from, by path.
const std::map<std::string, Bytes>& startingFiles() {
  static const std::map<std::string, Bytes> files = [] {
    Bytes smith = build(R"(header stamp="RETURN92"
form code=1 copy=1 nextCopy=0 status=1 title="JOHN SMITH"
data line=0 text="JOHN"
data line=1 text="SMITH"
data line=18 text="12 ELM STREET"
data line=30 link=1 amount=45200
form code=15 copy=1 parentCode=1 parentCopy=1 parentLine=30 nextCopy=1
data line=64 amount=100
data line=74 amount=50
end
trailer old
)");
    Bytes cut(smith.begin(), smith.begin() + 60);
    Bytes pruned = build(R"(header stamp="RETURN92"
form code=5 copy=1 nextCopy=0
data line=0 text="GONE"
end
)");
    Bytes labels = build(R"(header stamp="ROLLFWD1"
form code=1 copy=1 status=1 title="JOHN SMITH"
data line=0 text="JOHN"
data line=1 text="SMITH"
data line=9 text="MARY"
data line=18 text="12 ELM STREET"
data line=19 text="SPRINGFIELD"
data line=20 text="IL"
data line=21 text="62704"
end
trailer new
)");
    return std::map<std::string, Bytes>{
        {"C:\\OLD\\SMITH.R92", smith},    {"C:\\OLD\\CUT.R92", cut},    {"C:\\OLD\\GONE.R92", pruned},
        {"C:\\OLD\\SMITH.R93", labels},   {"C:\\NEW\\SMITH.R93", labels}, {"C:\\TAX\\MAIN.EXE", {'M', 'Z'}},
        {"C:\\SMITH.R92", smith},
    };
  }();
  return files;
}

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "driver_fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

// A text field written past its end leaves no NUL inside it (AddressSanitizer
// cannot see a write that stays inside the RunState).
template <size_t N>
void checkField(const char (&field)[N], const char* name) {
  if (std::memchr(field, 0, N) == nullptr) fail("field written past its end:", name);
}

void checkFields(const RunState& run) {
  const RunSettings& s = run.settings;
  checkField(s.oldReturnsPath, "oldReturnsPath");
  checkField(s.oldPattern, "oldPattern");
  checkField(s.newReturnsPath, "newReturnsPath");
  checkField(s.newFileName, "newFileName");
  checkField(s.controlFilePath, "controlFilePath");
  checkField(s.returnProgramPath, "returnProgramPath");
  checkField(s.labelsOutputName, "labelsOutputName");
  checkField(run.searchPattern, "searchPattern");
  checkField(run.currentReturn, "currentReturn");
  checkField(run.inputPath, "inputPath");
  checkField(run.outputPath, "outputPath");
  checkField(run.labelOutput.leftMargin, "leftMargin");
}

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* errors = std::fopen("/dev/null", "w");
  const uint8_t* nul = std::find(data, data + size, 0);
  std::string arguments(reinterpret_cast<const char*>(data), static_cast<size_t>(nul - data));
  Bytes control(nul == data + size ? nul : nul + 1, data + size);

  // argv[0] is the program name; the driver upper-cases the others in place.
  std::vector<std::string> args{"ROLLFWD"};
  for (size_t start = 0; !arguments.empty() && start <= arguments.size() && args.size() <= kMaxArguments;) {
    size_t end = std::min(arguments.find('\n', start), arguments.size());
    args.push_back(arguments.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());

  MemoryFileSystem fs;
  for (const char* directory : kDirectories) fs.addDirectory(directory);
  for (const auto& [path, bytes] : startingFiles()) fs.addFile(path, bytes);
  fs.addFile(kControlFile, control);
  ScriptedTerminal terminal;
  terminal.keys = "YNyY";
  Console console;
  console.terminal = &terminal;
  FakeProcess process;
  OperationLog logged(fs);
  ConversionWork work(logged, console);
  LabelsWork labels(logged, console);
  auto run = std::make_unique<RunState>();

  int status = runDriver(static_cast<int>(argv.size()), argv.data(), *run, {logged, console, process, work, labels, errors});

  checkFields(*run);
  switch (status) {
    case 0: case 1: case 2: case 3: case 4: case 6: case 7: case 8: case 255: break;
    default: fail("status", std::to_string(status));
  }
  if (run->settings.labels) return 0;  // the labels output may be any file
  if (fs.openHandles() != 0) fail("a file was left open");
  // A new return is begun beside its name, in one of the folders there are.
  std::vector<std::string> folders{"C:\\"};
  folders.insert(folders.end(), std::begin(kDirectories), std::end(kDirectories));
  for (const std::string& folder : folders) {
    std::vector<std::string> hidden = fs.hiddenFilesIn(folder);
    if (!hidden.empty()) fail("temporary file left:", folder + " " + hidden[0]);
  }
  for (const auto& [path, bytes] : startingFiles()) {
    if (endsWith(path, ".R92") && (!fs.hasFile(path) || fs.fileData(path) != bytes)) fail("old return changed", path);
  }
  // Every file the run gave a name, spelled as it was written: in conversion
  // mode only a new return's commit makes a file.
  for (const std::string& operation : logged.operations) {
    size_t blank = operation.find(' ');
    std::string what = operation.substr(0, blank);
    std::string path = operation.substr(blank + 1);
    if (what != "commit" || !fs.hasFile(path)) continue;
    auto before = startingFiles().find(path);
    if (before != startingFiles().end() && fs.fileData(path) == before->second) continue;
    if (!endsWith(path, ".R93")) fail("a file other than a new return was left:", path);
    std::string fault = newReturnFault(fs.fileData(path));
    if (!fault.empty()) fail("malformed new return", path + ": " + fault);
  }
  return 0;
}
