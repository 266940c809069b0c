#include "tools/retfile_cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/native_host.h"
#include "tools/carry_report.h"
#include "tools/return_check.h"
#include "tools/return_text.h"

namespace rollfwd {

namespace {

const char kUsage[] =
    "usage: retfile dump [--json] FILE\n"
    "       retfile build TEXT OUT\n"
    "       retfile check FILE...\n"
    "       retfile carry [-1|-2] [--json] FILE\n"
    "       retfile carry --summary [-1|-2] FOLDER\n"
    "\n"
    "  dump    print the records of the return file FILE, one per line, in the\n"
    "          text form that build reads (or as JSON objects with --json);\n"
    "          a damaged file is printed as far as it goes, with status 1\n"
    "  build   write the return file OUT from TEXT: the text form, or the\n"
    "          JSON objects of dump --json\n"
    "  check   say for each FILE whether rollfwd converts it or refuses it as\n"
    "          damaged, and why (the record and its offset); of a 1993 return\n"
    "          (NAME.R93), how many forms and data records it holds; status 1\n"
    "          when any is damaged or cannot be read\n"
    "  carry   say what rollfwd does with every record of the old return FILE\n"
    "          at level 1 or 2 (2 when not given): kept, removed and why,\n"
    "          carried, summed, zeroed, dropped and why, moved to a statement\n"
    "          form; then a summary and the result (or JSON objects, one per\n"
    "          line, with --json). Nothing is written. With --summary, one\n"
    "          line per return that rollfwd would find in FOLDER, in its order,\n"
    "          and a total; status 1 when any would be refused, and rollfwd's\n"
    "          message and status (2, 6) for a folder it would refuse\n"
    "\n"
    "Text form: one record per line; '#' starts a comment.\n"
    "  header stamp=\"TAXPREP2\" carried=HEX\n"
    "  form code=N copy=N parentCode=N parentCopy=N parentLine=N secondParentLine=N\n"
    "       shortText=\"..\" carried8=HEX nextCopy=N status=N title=\"...\"\n"
    "       carried32=HEX carried34=HEX carried36=HEX [extra=HEX]\n"
    "  data line=N [kind=N] [top=0|1] [link=N] [amount=N | text=\"...\" | box=\"Y\" | hex=HEX]\n"
    "  end\n"
    "  trailer old | new | N | hex=HEX\n"
    "  record type=C hex=HEX       any record, length computed\n"
    "  raw HEX                     bytes as they stand\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

int usageError(std::ostream& err, const std::string& what) {
  err << "retfile: " << what << "\n" << kUsage;
  return 2;
}

// False, with the host's reason on `err`, when the file was not read whole.
bool readThroughHost(const OldReturnBytes& file, const std::string& path, std::ostream& err) {
  if (file.status.ok()) return true;
  err << "retfile: " << (file.opened ? "cannot read " : "cannot open ") << path << ": " << reasonOf(file.status)
      << "\n";
  return false;
}

// Flushes `out`; false, with the host's reason, when not all of it was
// written. The reason is that of the last failed call: nothing else runs
// between the writes and this.
bool flushed(std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return true;
  const int error = errno;
  err << "retfile: cannot write the output" << (error != 0 ? std::string(": ") + std::strerror(error) : "") << "\n";
  return false;
}

// Any ordinary file is dumped, one marked read-only too: a dump shows bytes
// and says nothing of whether the run would open the file.
int dump(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
  std::unique_ptr<HostFileSystem> fs = makeHostFileSystem();
  OldReturnBytes file = readReturnFile(*fs, path, OpenMode::kReadText);
  if (!readThroughHost(file, path, err)) return 1;
  const std::vector<uint8_t>& bytes = file.bytes;
  out << (json ? dumpReturnAsJson(bytes) : dumpReturnAsText(bytes));
  if (!flushed(out, err)) return 1;
  ReturnVerdict verdict = checkReturn(bytes);
  if (!verdict.converts) {
    err << "retfile: " << path << " is damaged: " << verdict.why << "\n";
    return 1;
  }
  return 0;
}

// Each file is opened as the run opens a return, so that what the run
// refuses there is refused here, with the host's reason. A new-year return
// is framed, not converted: the run converts only old ones.
int check(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err) {
  std::unique_ptr<HostFileSystem> fs = makeHostFileSystem();
  int status = 0;
  for (const std::string& path : paths) {
    OldReturnBytes old = readOldReturn(*fs, path);
    if (!old.status.ok()) {
      out << path << (old.opened ? ": cannot be read: " : ": cannot be opened: ") << reasonOf(old.status)
          << "\n";
      if (!flushed(out, err)) return 1;
      status = 1;
      continue;
    }
    if (isNewYearName(path)) {
      NewReturnFacts facts = checkNewReturn(old.bytes);
      if (facts.why.empty()) {
        out << path << ": a 1993 return: " << facts.forms << (facts.forms == 1 ? " form, " : " forms, ")
            << facts.dataRecords << (facts.dataRecords == 1 ? " data record\n" : " data records\n");
      } else {
        out << path << ": damaged: " << facts.why << "\n";
        status = 1;
      }
      if (!flushed(out, err)) return 1;
      continue;
    }
    ReturnVerdict verdict = checkReturn(old.bytes);
    if (verdict.converts) {
      out << path << ": converts\n";
    } else {
      out << path << ": damaged: " << verdict.why << "\n";
      status = 1;
    }
    // Each line is written before the next file is read, so that a failed
    // write keeps its own reason.
    if (!flushed(out, err)) return 1;
  }
  return status;
}

int build(const std::string& textPath, const std::string& outPath, std::ostream& err) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!buildReturnFromFile(hostPathOf(textPath), bytes, error)) {
    err << "retfile: " << error << "\n";
    return 1;
  }
  std::FILE* file = std::fopen(hostPathOf(outPath).c_str(), "wb");
  if (file == nullptr) {
    err << "retfile: cannot create " << outPath << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int reason = written ? 0 : errno;
  // The close writes what the library still holds: its failure is a failure to write.
  if (std::fclose(file) != 0 && reason == 0) reason = errno;
  if (!written || reason != 0) {
    err << "retfile: cannot write " << outPath << ": " << std::strerror(reason) << "\n";
    return 1;
  }
  return 0;
}

// The return is opened as the run opens an old return: one the run refuses
// at its open has no report, only the host's reason.
int carry(const std::string& path, ConversionLevel level, bool json, std::ostream& out, std::ostream& err) {
  std::unique_ptr<HostFileSystem> fs = makeHostFileSystem();
  OldReturnBytes old = readOldReturn(*fs, path);
  if (!readThroughHost(old, path, err)) return 1;
  CarryReport report = reportCarry(old.bytes, level, json);
  for (const std::string& line : report.lines) out << line << "\n";
  return flushed(out, err) ? 0 : 1;
}

// The run's words and statuses for a folder of old returns it cannot search.
// The tools do not reach into run/, so they are repeated here; the
// end-to-end tests hold them to what rollfwd shows.
constexpr char kBadFolderMessage[] = "Invalid -A parameter (drive for 1992 returns).";
constexpr char kNoReturnMessage[] = "1992 tax return file not found.";
constexpr char kUnreadableFolderMessage[] = "Cannot read 1992 tax return folder:";
constexpr int kBadFolderStatus = 2;
constexpr int kNoReturnStatus = 6;

}  // namespace

// The returns the program's own search finds in `folder`, in its order, each
// opened as the run opens it. A listing that fails part-way gives no total:
// the returns after the failure were never seen.
int carrySummary(FileSystem& fs, ReturnSearch& search, const std::string& folder, ConversionLevel level,
                 std::ostream& out, std::ostream& err) {
  if (Status held = fs.holdFolder(folder.c_str()); !held.ok()) {
    // The host finds no folder at a path that names a file: say which.
    std::error_code ec;
    if (held.code == StatusCode::kNotFound && std::filesystem::exists(folder, ec) &&
        !std::filesystem::is_directory(folder, ec)) {
      held = hostFailure(ENOTDIR);
    }
    err << "retfile: " << (held.code == StatusCode::kNotFound ? kBadFolderMessage : kUnreadableFolderMessage) << " "
        << folder << ": " << reasonOf(held) << "\n";
    return kBadFolderStatus;
  }
  const std::string prefix = folder + (folder.empty() || folder.back() == '/' ? "" : "/");
  std::string pattern = prefix + "*.R92";
  char name[kFileNameSize];
  int returns = 0, refused = 0;
  CarryCounts total;
  Status found = search.findFirst(pattern.c_str(), name);
  if (found.code == StatusCode::kNotFound) {
    err << "retfile: " << kNoReturnMessage << " " << folder << "\n";
    return kNoReturnStatus;
  }
  for (; found.ok(); found = search.findNext(name)) {
    ++returns;
    std::string path = prefix + name;
    OldReturnBytes old = readOldReturn(fs, path);
    if (old.opened && !old.status.ok()) {
      out << name << ": cannot be read: " << reasonOf(old.status) << "\n";
      if (!flushed(out, err)) return 1;
      ++refused;
      continue;
    }
    CarryReport report = old.opened ? reportCarry(old.bytes, level, false) : refusedAtOpen(reasonOf(old.status));
    out << carrySummaryLine(name, report) << "\n";
    if (!flushed(out, err)) return 1;
    if (report.status != 0) ++refused;
    addCounts(total, report.counts);
  }
  if (found.code != StatusCode::kNotFound) {
    err << "retfile: " << kUnreadableFolderMessage << " " << folder << ": " << reasonOf(found) << "\n";
    return kBadFolderStatus;
  }
  out << "total: " << returns << (returns == 1 ? " return, " : " returns, ") << returns - refused << " would convert, "
      << refused << " refused; " << countsText(total) << "\n";
  if (!flushed(out, err)) return 1;
  return refused == 0 ? 0 : 1;
}

int runRetfile(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usageError(err, "no command given");
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
  }
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "dump") {
    bool json = false;
    std::vector<std::string> files;
    for (const std::string& a : args) {
      if (a == "--json") {
        json = true;
      } else if (a.size() > 1 && a[0] == '-') {
        return usageError(err, "unknown option " + a);
      } else {
        files.push_back(a);
      }
    }
    if (files.size() != 1) return usageError(err, "dump takes one FILE");
    return dump(files[0], json, out, err);
  }
  if (command == "check") {
    for (const std::string& a : args) {
      if (a.size() > 1 && a[0] == '-') return usageError(err, "unknown option " + a);
    }
    if (args.empty()) return usageError(err, "check takes at least one FILE");
    return check(args, out, err);
  }
  if (command == "carry") {
    ConversionLevel level = '2';
    bool json = false, summary = false;
    std::vector<std::string> names;
    for (const std::string& a : args) {
      if (a == "-1" || a == "-2") {
        level = a[1];
      } else if (a == "--json") {
        json = true;
      } else if (a == "--summary") {
        summary = true;
      } else if (a.size() > 1 && a[0] == '-') {
        return usageError(err, "unknown option " + a);
      } else {
        names.push_back(a);
      }
    }
    if (names.size() != 1) return usageError(err, summary ? "carry --summary takes one FOLDER" : "carry takes one FILE");
    if (summary && json) return usageError(err, "carry --summary has no --json");
    if (!summary) return carry(names[0], level, json, out, err);
    std::unique_ptr<HostFileSystem> fs = makeHostFileSystem();
    return carrySummary(*fs, *fs, names[0], level, out, err);
  }
  if (command == "build") {
    for (const std::string& a : args) {
      if (a.size() > 1 && a[0] == '-') return usageError(err, "unknown option " + a);
    }
    if (args.size() != 2) return usageError(err, "build takes TEXT and OUT");
    return build(args[0], args[1], err);
  }
  return usageError(err, "unknown command " + command);
}

}  // namespace rollfwd
