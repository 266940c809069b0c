#include "run/run_report.h"

#include <cstdio>
#include <cstring>

#include "host/cp437.h"
#include "run/output_guard.h"
#include "run/run_settings.h"

namespace rollfwd {

namespace {

constexpr char kTextOption[] = "--report=";
constexpr char kJsonOption[] = "--report-json=";

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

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

std::string member(const char* name, const std::string& text) { return std::string("\"") + name + "\":" + quoted(text); }
std::string member(const char* name, long number) {
  return std::string("\"") + name + "\":" + std::to_string(number);
}

// As every failure about a file is shown: the message, the path, the reason.
void showReportFailure(Console& console, const char* message, const ReportTarget& target, const Status& status) {
  showMessage(console, message);
  showMessage(console, target.path);
  showMessage(console, reasonOf(status).c_str());
}

// Appends one line to a report; a report that fails is said once and then
// left alone, and the run goes on.
void append(ReportTarget& target, const std::string& line, Console& console) {
  if (target.file == nullptr || target.lost) return;
  std::string whole = line + "\n";
  Status written = target.file->append(whole.data(), whole.size());
  if (written.ok()) return;
  target.lost = true;
  showReportFailure(console, kCannotWriteReportMessage, target, written);
}

void write(RunReport& report, const std::string& text, const std::string& jsonMembers, Console& console) {
  append(report.text, text, console);
  append(report.json, "{" + jsonMembers + "}", console);
}

// The outcome of a return that was not converted, in the report's words.
const char* outcomeWord(ConversionResult result) {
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
  return message + std::string(n > 0 && message[n - 1] == ':' ? " " : ": ") + plain(reason.c_str());
}

bool succeeded(ConversionResult result) {
  return result == ConversionResult::kConverted || result == ConversionResult::kNothingCarried;
}

}  // namespace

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

bool openReports(RunReport& report, ReportFiles* files, const FileIdentity* controlFile, Console& console) {
  for (ReportTarget* target : {&report.text, &report.json}) {
    if (target->path == nullptr) continue;
    Status opened = files != nullptr ? openReport(*files, target == &report.text, target->path, controlFile, target->file)
                                     : failure(StatusCode::kIoError);
    if (opened.ok()) continue;
    showReportFailure(console, kCannotOpenReportMessage, *target, opened);
    report.text.file.reset();
    report.json.file.reset();
    return false;
  }
  return true;
}

void reportRunStart(RunReport& report, const RunSettings& settings, std::time_t start, Console& console) {
  char when[32] = "";
  char stamp[32] = "";
  if (const std::tm* local = std::localtime(&start); local != nullptr) {
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", local);
  }
  std::string text, json;
  if (settings.labels) {
    text = std::string("labels run ") + when + ": returns " + plain(settings.oldReturnsPath) + ", output " +
           plain(settings.labelsOutputName);
    json = member("run", "labels") + "," + member("time", stamp) + "," + member("folder", settings.oldReturnsPath) +
           "," + member("output", settings.labelsOutputName);
  } else {
    text = std::string("conversion run ") + when + ": level " + plain(std::string(1, settings.conversionLevel).c_str()) +
           ", old returns " + plain(settings.oldReturnsPath) + ", new returns " + plain(settings.newReturnsPath);
    json = member("run", "conversion") + "," + member("time", stamp) + "," +
           member("level", std::string(1, settings.conversionLevel)) + "," +
           member("oldFolder", settings.oldReturnsPath) + "," + member("newFolder", settings.newReturnsPath);
  }
  if (settings.batch) {
    text += ", control file " + plain(settings.controlFilePath);
    json += "," + member("controlFile", settings.controlFilePath);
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
  std::string json = member("return", name) + "," + countsFields(counts) + "," + member("status", facts.status);
  if (succeeded(facts.result)) {
    ++report.succeeded;
    write(report, carrySummaryLine(plain(name), facts.result, counts, ""),
          json + "," + member("result", carryResultWord(facts.result)), console);
    return;
  }
  std::string text = plain(name) + ": " + outcomeWord(facts.result);
  json += "," + member("result", outcomeWord(facts.result));
  if (facts.result == ConversionResult::kOldDamaged && !facts.damage.empty()) {
    text += ": " + facts.damage;
    json += "," + member("damage", facts.damage);
  }
  if (facts.message != nullptr && facts.result != ConversionResult::kOldDamaged) {
    text += ": " + joined(facts.message, facts.reason);
    json += "," + member("message", facts.message);
  }
  if (!facts.reason.empty()) json += "," + member("reason", facts.reason);
  write(report, text + " (status " + std::to_string(facts.status) + ")", json, console);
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
  std::string text = plain(subject) + ": " + joined(message, reason) + " (status " + std::to_string(status) + ")";
  std::string json = member("stopped", subject) + "," + member("message", message) +
                     (reason.empty() ? "" : "," + member("reason", reason)) + "," + member("status", status);
  write(report, text, json, console);
}

void reportTotal(RunReport& report, bool labels, Console& console) {
  const int others = report.returns - report.succeeded;
  std::string returns = std::to_string(report.returns) + (report.returns == 1 ? " return, " : " returns, ");
  if (labels) {
    write(report,
          "total: " + returns + std::to_string(report.succeeded) + " gathered, " + std::to_string(others) +
              " not gathered",
          "\"total\":true," + member("returns", report.returns) + "," + member("gathered", report.succeeded) + "," +
              member("notGathered", others),
          console);
    return;
  }
  write(report,
        "total: " + returns + std::to_string(report.succeeded) + " converted, " + std::to_string(others) +
            " not converted; " + countsText(report.total),
        "\"total\":true," + member("returns", report.returns) + "," + member("converted", report.succeeded) + "," +
            member("notConverted", others) + "," + countsFields(report.total),
        console);
}

void syncReports(RunReport& report, Console& console) {
  for (ReportTarget* target : {&report.text, &report.json}) {
    if (target->file == nullptr || target->lost) continue;
    Status synced = target->file->sync();
    if (synced.ok()) continue;
    target->lost = true;
    showReportFailure(console, kCannotWriteReportMessage, *target, synced);
  }
}

}  // namespace rollfwd
