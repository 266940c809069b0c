// What a labels run shows per return: the processing box and the failures
// of a return or of the labels output, with their reasons.
#include "run/labels_work.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/faulty_file_system.h"
#include "testing/fixtures.h"
#include "testing/memory_file_system.h"
#include "testing/scripted_terminal.h"

namespace rollfwd {
namespace {

class LabelsWorkTest : public testing::Test {
 protected:
  LabelsWorkTest() {
    console.terminal = &terminal;
    fs.addDirectory("C:\\NEW");
  }

  MemoryFileSystem fs;
  ScriptedTerminal terminal;
  Console console;
  std::unique_ptr<RunState> run = std::make_unique<RunState>();
};

// What a labels run shows: the processing box, a return that cannot be
// read, and a labels output that cannot be opened or written, with the
// spooler's own words, or else the host's reason, after the message.
TEST_F(LabelsWorkTest, LabelsShowTheirBoxAndEachFailureWithItsReason) {
  LabelsWork work(fs, console);
  std::strcpy(run->settings.labelsOutputName, "C:\\NODIR\\LABELS.TXT");
  run->labelRow.gatheredCount = 0;

  work.collectLabelData(*run, "C:\\NEW\\MISSING.R93");
  fs.addFile("C:\\NEW\\ANN.R93", fixtureReturn("labels_form1.txt"));
  work.collectLabelData(*run, "C:\\NEW\\ANN.R93");
  EXPECT_EQ(run->labelRow.gatheredCount, 1);
  EXPECT_FALSE(work.emitLabelRow(*run));
  flushMessageLog(console);
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"Cannot open tax return:", "C:\\NEW\\MISSING.R93",
                                                      "No such file or directory", "Processing: C:\\NEW\\ANN.R93",
                                                      "Cannot open LABELS file", "No such file or directory"}));

  terminal.lines.clear();
  fs.labelsFailureReason = "lp: Error - No default destination.";
  std::strcpy(run->settings.labelsOutputName, "PRN");
  run->labelRow.gatheredCount = 1;
  EXPECT_FALSE(work.emitLabelRow(*run));
  flushMessageLog(console);
  EXPECT_EQ(terminal.lines,
            (std::vector<std::string>{"Cannot open LABELS file", "lp: Error - No default destination."}));

  terminal.lines.clear();
  fs.labelsFailureReason.clear();
  FaultyFileSystem faulty(fs);
  faulty.failError = ENOSPC;
  faulty.failAt = 2;  // the opening of the output, then its first write
  LabelsWork failing(faulty, console);
  std::strcpy(run->settings.labelsOutputName, "C:\\NEW\\LABELS.TXT");
  run->labelRow.gatheredCount = 1;
  EXPECT_FALSE(failing.emitLabelRow(*run));
  flushMessageLog(console);
  EXPECT_EQ(terminal.lines, (std::vector<std::string>{"Cannot write LABELS file", "No space left on device"}));
}

}  // namespace
}  // namespace rollfwd
