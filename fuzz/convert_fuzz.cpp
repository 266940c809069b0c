// Converting one old return made of arbitrary bytes, at both levels, and
// once more over an existing new return that the user agrees to replace.
// Beside not crashing, every run must leave the old file as it was, no
// temporary file and no open handle, and either no new file (or the one that
// was there, untouched) or a well-formed new return; the status is 0 or 7
// (8 needs a failing disk, which this target does not simulate).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/scripted_terminal.h"
#include "fuzz/new_return_check.h"
#include "host/memory_file_system.h"
#include "returns/convert_return.h"

namespace {

using namespace rollfwd;

constexpr char kOld[] = "C:\\OLD\\FUZZ.R92";
constexpr char kNew[] = "C:\\NEW\\FUZZ.R93";
const std::vector<uint8_t> kExisting = {'K', 'E', 'E', 'P', ' ', 'M', 'E'};

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "convert_fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

void convertOnce(const std::vector<uint8_t>& old, ConversionLevel level, bool existing, const LineIndex& index) {
  MemoryFileSystem fs;
  fs.addDirectory("C:\\OLD");
  fs.addDirectory("C:\\NEW");
  fs.addFile(kOld, old);
  if (existing) fs.addFile(kNew, kExisting);
  ScriptedTerminal terminal;
  terminal.keys = "Y";
  Console console;
  console.terminal = &terminal;
  RecordBuffer buffer;
  FormDirectory directory;
  StatementLists lists;
  RunningSums sums;
  // The run over an existing file is a batch run, to draw the boxes too.
  ConversionContext context{fs, console, index, buffer, directory, lists, sums, level, existing};

  int status = convertReturn(context, kOld, kNew);

  if (status != kReturnConverted && status != kOldReturnRefused) fail("status", std::to_string(status));
  if (fs.fileData(kOld) != old) fail("the old file changed");
  if (fs.openHandles() != 0) fail("a file was left open");
  std::vector<std::string> left = fs.filesIn("C:\\NEW");
  if (left.size() > 1) fail("more than the new file left", left[1]);
  if (!fs.hasFile(kNew)) {
    if (status != kReturnConverted && existing) fail("a refused return removed the existing new file");
    return;
  }
  if (left[0] != "FUZZ.R93") fail("unexpected file left", left[0]);
  std::vector<uint8_t> written = fs.fileData(kNew);
  if (status != kReturnConverted) {
    if (!existing || written != kExisting) fail("a refused return left a new file");
    return;
  }
  std::string fault = newReturnFault(written);
  if (!fault.empty()) fail("malformed new return:", fault);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const LineIndex index = buildLineIndex();
  std::vector<uint8_t> old(data, data + size);
  convertOnce(old, '1', false, index);
  convertOnce(old, '2', false, index);
  convertOnce(old, '2', true, index);
  return 0;
}
