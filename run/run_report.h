// The run's report (--report=FILE, --report-json=FILE): a header line for
// the run, one line per return as it finishes (a converted return in the
// words of `retfile carry --summary`, any other with its outcome, the
// message the screen showed, the host's reason and its status), and a
// total. Each line is appended whole as soon as its return is done, and
// the report is synced at the end and before the hand-over, so that the
// main tax program can read it when it starts.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "console/console.h"
#include "host/report_file.h"
#include "returns/carry_summary.h"
#include "returns/convert_return.h"

namespace rollfwd {

struct RunSettings;

// Shown with the path and the reason; a report that cannot be opened ends
// the run before its first return with kAbnormalEndStatus.
constexpr char kCannotOpenReportMessage[] = "Cannot open report file:";
constexpr char kCannotWriteReportMessage[] = "Cannot write report file:";
// Shown with the path of a return that a labels run cannot read.
constexpr char kCannotOpenLabelsReturnMessage[] = "Cannot open tax return:";

struct ReportTarget {
  const char* path = nullptr;  // as given on the command line; null when not asked for
  std::unique_ptr<ReportFile> file;
  bool lost = false;  // could not be written: said once, never written again
};

// What became of the return just worked on, as the work tells it.
struct ReturnFacts {
  ConversionResult result = ConversionResult::kConverted;
  int status = 0;                 // the return's status: 0, 7, 8, or 1 for a bad level
  const char* message = nullptr;  // the failure's message, as the screen showed it
  std::string reason;             // the host's reason, or what was refused
  std::string damage;             // of a damaged old return: the record, its offset and why
  CarryCounts counts;
};

// Where the run works, as host paths that exist (the paths as given,
// resolved against the working folder), and the levels its returns are
// converted at: what the report's first line gives.
struct RunPlaces {
  std::string oldFolder;    // a labels run's returns folder
  std::string newFolder;
  std::string controlFile;  // of a batch run
  std::string levels;       // "2", "12": each level a return of the run asks for, in order
};

struct RunReport {
  ReportTarget text;  // --report
  ReportTarget json;  // --report-json
  bool labels = false;  // a labels run: its total counts labels gathered
  // Hears each conversion while a report is asked for.
  CarryCounter counter;
  ReturnFacts facts;
  int returns = 0;
  int succeeded = 0;  // converted (or nothing to carry), or gathered for labels
  CarryCounts total;

  bool asked() const { return text.path != nullptr || json.path != nullptr; }
};

// Takes --report=FILE and --report-json=FILE, as written, from anywhere on
// the command line; true when `argument` is one of them.
bool takeReportOption(const char* argument, RunReport& report);

// Opens each report asked for; false, with "Cannot open report file:", the
// path and the reason shown, when one cannot be opened, or is a tax return
// or `controlFile` (null outside batch mode).
bool openReports(RunReport& report, ReportFiles& files, const FileIdentity* controlFile, Console& console);
// The run's first line: its date and time, the levels, the folders, the
// labels output, the control file of a batch run. From then on until the
// total, a run stopped by SIGINT, SIGTERM or SIGHUP ends its report with
// the stop ("stopped by Ctrl-C (status 130)") and the total so far.
void reportRunStart(RunReport& report, const RunSettings& settings, const RunPlaces& places, std::time_t start,
                    Console& console);
// A conversion just finished, as report.facts tells it; `name` is the old
// return's.
void reportConversion(RunReport& report, const char* name, Console& console);
// A return gathered `copies` times for labels into `output`, or that could
// not be opened (`status`).
void reportLabels(RunReport& report, const char* name, const char* output, int copies, const Status& status,
                  Console& console);
// A file in the returns folder that the search passed over, because its
// name is no DOS name (one the host spells with characters code page 437
// has not): it is no return of the run, and the total does not count it.
void reportPassedOver(RunReport& report, const char* name, Console& console);
// Something that ends the run before its returns are done: what it
// concerns, the message shown, the reason and the run's status.
void reportRunEnd(RunReport& report, const char* subject, const char* message, const std::string& reason, int status,
                  Console& console);
// The total line, in a labels run's words when the run is one.
void reportTotal(RunReport& report, Console& console);
// Makes every report lasting.
void syncReports(RunReport& report, Console& console);

}  // namespace rollfwd
