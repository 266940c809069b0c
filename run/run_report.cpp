#include "run/run_report.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "host/cp437.h"
#include "run/output_guard.h"
#include "run/run_settings.h"

namespace rollfwd {

namespace {

// The equals sign belongs to both prefixes. "--report-json=x" has '-' where this one has '=', so
// neither option can be taken for the other and the order of the tests is free.
constexpr char kTextOption[] = "--report=";
constexpr char kJsonOption[] = "--report-json=";

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The parts one after the other. Lines are built with this rather than with
// chains of + that begin with a literal, which gcc 12's optimizer takes for
// overlapping copies (-Wrestrict).
std::string cat(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (std::string_view part : parts) n += part.size();
  std::string out;
  out.reserve(n);
  for (std::string_view part : parts) out.append(part);
  return out;
}

// Text as the report holds it: one line whatever a name holds, so a control
// character is written as the log writes it (its glyph); every other byte
// as it stands.
std::string plain(const char* text) {
  std::string out;
  appendLogText(out, text);
  return out;
}

// A JSON string: the 8-bit text read as code page 437, as the returns hold
// it, so that every line is UTF-8.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and fall into the control
    // character branch below.
    auto c = static_cast<uint8_t>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c >= 0x7f) {
      out += cp437Glyph(c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string member(const char* name, const std::string& text) { return cat({"\"", name, "\":", quoted(text)}); }
std::string member(const char* name, long number) { return cat({"\"", name, "\":", std::to_string(number)}); }

// As every failure about a file is shown: the message, the path, the reason.
void showReportFailure(Console& console, const char* message, const ReportTarget& target, const Status& status) {
  showMessage(console, message);
  showMessage(console, target.path);
  showMessage(console, reasonOf(status).c_str());
}

// The total so far, as text and as JSON members.
struct TotalLines {
  std::string text, json;
};
TotalLines totalLines(const RunReport& report) {
  const int others = report.returns - report.succeeded;
  std::string returns = std::to_string(report.returns) + (report.returns == 1 ? " return, " : " returns, ");
  const std::string done = std::to_string(report.succeeded), notDone = std::to_string(others);
  if (report.labels) {
    return {cat({"total: ", returns, done, " gathered, ", notDone, " not gathered"}),
            cat({"\"total\":true,", member("returns", report.returns), ",", member("gathered", report.succeeded), ",",
                 member("notGathered", others)})};
  }
  return {cat({"total: ", returns, done, " converted, ", notDone, " not converted; ", countsText(report.total)}),
          cat({"\"total\":true,", member("returns", report.returns), ",", member("converted", report.succeeded), ",",
               member("notConverted", others), ",", countsFields(report.total)})};
}

// What a stop writes before the total, in the order of the host's endings
// (SIGINT, SIGTERM, SIGHUP): the exit status is 128 plus the signal's
// number.
constexpr const char* kStopLines[] = {
    "stopped by Ctrl-C (status 130)\n",
    "stopped by SIGTERM (status 143)\n",
    "stopped by SIGHUP (status 129)\n",
};
constexpr const char* kStopObjects[] = {
    "{\"stopped\":\"Ctrl-C\",\"message\":\"stopped by Ctrl-C\",\"status\":130}\n",
    "{\"stopped\":\"SIGTERM\",\"message\":\"stopped by SIGTERM\",\"status\":143}\n",
    "{\"stopped\":\"SIGHUP\",\"message\":\"stopped by SIGHUP\",\"status\":129}\n",
};

// Appends one line to a report, with the endings a stop from now on would
// write (none once the total stands); a report that fails is said once and
// then left alone, and the run goes on.
void append(ReportTarget& target, const std::string& line, const std::string* endings, Console& console) {
  if (target.file == nullptr || target.lost) return;
  std::string whole = line + "\n";
  Status written = target.file->appendWithEndings(whole.data(), whole.size(), endings);
  if (written.ok()) return;
  target.lost = true;
  showReportFailure(console, kCannotWriteReportMessage, target, written);
}

enum class Stop { kArmed, kTotalWritten };

bool open(const ReportTarget& target) { return target.file != nullptr && !target.lost; }

void write(RunReport& report, const std::string& text, const std::string& jsonMembers, Console& console,
           Stop stop = Stop::kArmed) {
  std::string textEndings[3], jsonEndings[3];
  const bool armed = stop == Stop::kArmed;
  if (armed) {
    const TotalLines total = totalLines(report);
    for (size_t i = 0; i < 3; ++i) {
      if (open(report.text)) textEndings[i] = cat({kStopLines[i], total.text, "\n"});
      if (open(report.json)) jsonEndings[i] = cat({kStopObjects[i], "{", total.json, "}\n"});
    }
  }
  append(report.text, text, armed ? textEndings : nullptr, console);
  append(report.json, cat({"{", jsonMembers, "}"}), armed ? jsonEndings : nullptr, console);
}

// The outcome of a return that was not converted, in the report's words.
const char* outcomeWord(ConversionResult result) {
  // A successful result would also fall to the default, so callers ask succeeded() first.
  switch (result) {
    case ConversionResult::kSkipped: return "skipped at the question";
    case ConversionResult::kOldDamaged: return "damaged";
    default: return "not converted";
  }
}

// A message and the reason after it, as the screen shows them on two
// lines: after the message's own colon, or after one of the report's.
std::string joined(const char* message, const std::string& reason) {
  if (reason.empty()) return message;
  size_t n = std::strlen(message);
  return cat({message, n > 0 && message[n - 1] == ':' ? " " : ": ", plain(reason.c_str())});
}

// A return with nothing to carry counts as converted, both in its line and in the total.
bool succeeded(ConversionResult result) {
  return result == ConversionResult::kConverted || result == ConversionResult::kNothingCarried;
}

}  // namespace

// The path points into `argument` and is not copied, so the argument must outlive the report. A
// later option of the same kind replaces the earlier one.
bool takeReportOption(const char* argument, RunReport& report) {
  if (startsWith(argument, kTextOption)) {
    report.text.path = argument + std::strlen(kTextOption);
  } else if (startsWith(argument, kJsonOption)) {
    report.json.path = argument + std::strlen(kJsonOption);
  } else {
    return false;
  }
  return true;
}

namespace {

// A report that would land on a return or on the control file is refused
// before it is opened, as opening it would create or grow it.
Status openReport(ReportFiles& files, bool text, const char* path, const FileIdentity* controlFile,
                  std::unique_ptr<ReportFile>& file) {
  if (const char* refusal = outputRefusal(path, files.identifyReport(path), controlFile); refusal != nullptr) {
    return hostFailure(StatusCode::kNotAFile, refusal);
  }
  return text ? files.openTextReport(path, file) : files.openReport(path, file);
}

}  // namespace

bool openReports(RunReport& report, ReportFiles& files, const FileIdentity* controlFile, Console& console) {
  for (ReportTarget* target : {&report.text, &report.json}) {
    if (target->path == nullptr) continue;
    Status opened = openReport(files, target == &report.text, target->path, controlFile, target->file);
    if (opened.ok()) continue;
    showReportFailure(console, kCannotOpenReportMessage, *target, opened);
    report.text.file.reset();
    report.json.file.reset();
    return false;
  }
  return true;
}

namespace {

// "level 2", "levels 1 and 2".
std::string levelsText(const std::string& levels) {
  if (levels.size() == 1) return cat({"level ", levels});
  std::string text = "levels ";
  for (size_t i = 0; i < levels.size(); ++i) {
    if (i > 0) text += i + 1 == levels.size() ? " and " : ", ";
    text += levels[i];
  }
  return text;
}

std::string levelsArray(const std::string& levels) {
  std::string json = "\"levels\":[";
  for (size_t i = 0; i < levels.size(); ++i) {
    if (i > 0) json += ',';
    json += levels[i];
  }
  return json + "]";
}

}  // namespace

void reportRunStart(RunReport& report, const RunSettings& settings, const RunPlaces& places, std::time_t start,
                    Console& console) {
  char when[32] = "";
  char stamp[32] = "";
  if (const std::tm* local = std::localtime(&start); local != nullptr) {
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", local);
  }
  report.labels = settings.labels;
  std::string text, json;
  if (settings.labels) {
    text = cat({"labels run ", when, ": returns ", plain(places.oldFolder.c_str()), ", output ",
                plain(settings.labelsOutputName)});
    json = cat({member("run", "labels"), ",", member("time", stamp), ",", member("folder", places.oldFolder), ",",
                member("output", settings.labelsOutputName)});
  } else {
    text = cat({"conversion run ", when, ": ", levelsText(places.levels), ", old returns ",
                plain(places.oldFolder.c_str()), ", new returns ", plain(places.newFolder.c_str())});
    json = cat({member("run", "conversion"), ",", member("time", stamp), ",", levelsArray(places.levels), ",",
                member("oldFolder", places.oldFolder), ",", member("newFolder", places.newFolder)});
  }
  if (settings.batch) {
    text += cat({", control file ", plain(places.controlFile.c_str())});
    json += cat({",", member("controlFile", places.controlFile)});
  }
  write(report, text, json, console);
}

void reportConversion(RunReport& report, const char* name, Console& console) {
  const ReturnFacts& facts = report.facts;
  ++report.returns;
  // A return that was not written carried nothing, however far its
  // conversion went.
  const CarryCounts counts = succeeded(facts.result) ? facts.counts : CarryCounts();
  addCounts(report.total, counts);
  std::string json = cat({member("return", name), ",", countsFields(counts), ",", member("status", facts.status)});
  if (succeeded(facts.result)) {
    ++report.succeeded;
    write(report, carrySummaryLine(plain(name), facts.result, counts, ""),
          cat({json, ",", member("result", carryResultWord(facts.result))}), console);
    return;
  }
  std::string text = cat({plain(name), ": ", outcomeWord(facts.result)});
  json += cat({",", member("result", outcomeWord(facts.result))});
  if (facts.result == ConversionResult::kOldDamaged && !facts.damage.empty()) {
    text += cat({": ", facts.damage});
    json += cat({",", member("damage", facts.damage)});
  }
  if (facts.message != nullptr && facts.result != ConversionResult::kOldDamaged) {
    text += cat({": ", joined(facts.message, facts.reason)});
    json += cat({",", member("message", facts.message)});
  }
  if (!facts.reason.empty()) json += cat({",", member("reason", facts.reason)});
  write(report, cat({text, " (status ", std::to_string(facts.status), ")"}), json, console);
}

void reportPassedOver(RunReport& report, const char* name, Console& console) {
  write(report, plain(name) + ": passed over: not a DOS name",
        member("return", name) + "," + member("result", "passed over") + "," + member("reason", "not a DOS name"),
        console);
}

void reportLabels(RunReport& report, const char* name, const char* output, int copies, const Status& status,
                  Console& console) {
  ++report.returns;
  std::string json = member("return", name) + ",";
  // Tested before `status`, which has no meaning here when no copy is asked for. The return still
  // counts among those not gathered.
  if (copies <= 0) {
    write(report, plain(name) + ": not gathered: no label is asked for a return",
          json + member("result", "not gathered"), console);
    return;
  }
  if (status.ok()) {
    ++report.succeeded;
    write(report, plain(name) + ": gathered for " + plain(output),
          json + member("result", "gathered") + "," + member("output", output), console);
    return;
  }
  std::string reason = reasonOf(status);
  write(report, plain(name) + ": not opened: " + joined(kCannotOpenLabelsReturnMessage, reason),
        json + member("result", "not opened") + "," + member("message", kCannotOpenLabelsReturnMessage) + "," +
            member("reason", reason),
        console);
}

void reportRunEnd(RunReport& report, const char* subject, const char* message, const std::string& reason, int status,
                  Console& console) {
  std::string text = cat({plain(subject), ": ", joined(message, reason), " (status ", std::to_string(status), ")"});
  std::string json = cat({member("stopped", subject), ",", member("message", message),
                          reason.empty() ? "" : cat({",", member("reason", reason)}), ",", member("status", status)});
  write(report, text, json, console);
}

void reportTotal(RunReport& report, Console& console) {
  const TotalLines total = totalLines(report);
  write(report, total.text, total.json, console, Stop::kTotalWritten);
}

void syncReports(RunReport& report, Console& console) {
  for (ReportTarget* target : {&report.text, &report.json}) {
    if (target->file == nullptr || target->lost) continue;
    Status synced = target->file->sync();
    if (synced.ok()) continue;
    // Marked lost as after a failed append, so that no later line or sync is tried on it.
    target->lost = true;
    showReportFailure(console, kCannotWriteReportMessage, *target, synced);
  }
}

}  // namespace rollfwd
