// Converting one old return made of arbitrary bytes, at both levels, once
// more over an existing new return that the user agrees to replace, and
// that once again with one file operation failed. Beside not crashing, every
// run must leave the old file as it was, no temporary file and no open
// handle, and either no new file (or the one that was there, untouched) or a
// well-formed new return; the status is 0 or 7, and 8 only with a failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "run/conversion_work.h"
#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/new_return_check.h"
#include "testing/operation_log.h"
#include "testing/scripted_terminal.h"

namespace {

using namespace rollfwd;

constexpr char kOld[] = "C:\\OLD\\FUZZ.R92";
constexpr char kNew[] = "C:\\NEW\\FUZZ.R93";
const std::vector<uint8_t> kExisting = {'K', 'E', 'E', 'P', ' ', 'M', 'E'};

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "convert_fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

struct Result {
  int status = -1;
  bool hasNew = false;
  std::vector<uint8_t> newData;
  bool temporaryLeft = false;
  bool failureShown = false;  // a "Cannot ..." message was shown
  std::vector<std::string> operations;  // as OperationLog names them
};

Result convertOnce(const std::vector<uint8_t>& old, ConversionLevel level, bool existing, const LineIndex& index,
                   int failAt = 0) {
  MemoryFileSystem fs;
  fs.addDirectory("C:\\OLD");
  fs.addDirectory("C:\\NEW");
  fs.addFile(kOld, old);
  if (existing) fs.addFile(kNew, kExisting);
  FaultyFileSystem faulty(fs);
  faulty.failAt = failAt;
  OperationLog logged(faulty);
  ScriptedTerminal terminal;
  terminal.keys = "Y";
  Console console;
  console.terminal = &terminal;
  auto run = std::make_unique<RunState>();
  run->lineIndex = index;
  run->settings.conversionLevel = level;
  // The runs over an existing file are batch runs, to draw the boxes too.
  run->settings.batch = existing;
  ConversionWork work(logged, console);

  Result r;
  r.status = work.convertReturn(*run, kOld, kNew);
  flushMessageLog(console);
  for (const std::string& line : terminal.lines) {
    if (line.rfind("Cannot ", 0) == 0) r.failureShown = true;
  }
  r.operations = logged.operations;
  if (fs.fileData(kOld) != old || !fs.hasFile(kOld)) fail("the old file changed");
  if (fs.openHandles() != 0) fail("a file was left open");
  r.hasNew = fs.hasFile(kNew);
  if (r.hasNew) r.newData = fs.fileData(kNew);
  r.temporaryLeft = !fs.hiddenFilesIn("C:\\NEW").empty();
  size_t expected = (r.hasNew ? 1 : 0) + (r.temporaryLeft ? 1 : 0);
  if (fs.filesIn("C:\\NEW").size() != expected) fail("an unexpected file was left");

  if (r.status != kReturnConverted && r.status != kOldReturnRefused && r.status != kNewReturnNotWritten) {
    fail("status", std::to_string(r.status));
  }
  if (r.status != kReturnConverted) {
    if (!r.failureShown) fail("a refused return was not reported");
    if (existing && (!r.hasNew || r.newData != kExisting)) fail("a refused return changed the existing new file");
    if (!existing && r.hasNew) fail("a refused return left a new file");
  } else if (r.hasNew) {
    if (existing && r.newData != kExisting && !terminal.keys.empty()) fail("replaced without the question");
    std::string fault = newReturnFault(r.newData);
    if (!fault.empty()) fail("malformed new return:", fault);
  }
  return r;
}

// The same return over the existing new file with one file operation failed,
// chosen from the input. It must fail visibly, and leave no temporary file
// unless removing that file was the operation failed.
void convertWithFault(const std::vector<uint8_t>& old, const Result& clean, const LineIndex& index) {
  uint32_t hash = 2166136261u;
  for (uint8_t b : old) hash = (hash ^ b) * 16777619u;
  size_t failAt = 1 + hash % clean.operations.size();
  const std::string& operation = clean.operations[failAt - 1];
  Result r = convertOnce(old, '2', true, index, static_cast<int>(failAt));
  if (r.temporaryLeft && operation != std::string("discard new return ") + kNew) fail("temporary file left:", operation);
  if (r.status == kReturnConverted) fail("a failed operation ended with status 0:", operation);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const LineIndex index = buildLineIndex();
  std::vector<uint8_t> old(data, data + size);
  for (ConversionLevel level : {'1', '2'}) {
    if (convertOnce(old, level, false, index).status == kNewReturnNotWritten) fail("status 8 without a fault");
  }
  Result clean = convertOnce(old, '2', true, index);
  if (clean.status == kNewReturnNotWritten) fail("status 8 without a fault");
  convertWithFault(old, clean, index);
  return 0;
}
