/*
 * Plays the disk, the label printer and the report files for tests, holding everything in maps and
 * vectors. File and folder paths become upper-case keys before lookup, while each entry keeps the
 * spelling it was created with. Open files are slots in one handle table; the wrapper objects
 * given to callers hold a slot number and pass their calls back here, so the file system must
 * outlive them. A new return begins as a hidden temporary entry, which a commit moves to its final
 * name and a discard erases. Folders changed by commits and removals wait in a set until
 * syncFolders records them.
 */
#include "testing/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/cp437.h"
#include "host/dos_names.h"

namespace rollfwd {

// The root of C exists from the start; a folder elsewhere must be added before a file can be
// created in it.
MemoryFileSystem::MemoryFileSystem() { directories_.insert("C:\\"); }

// Turns "c:/data/" into "C:\DATA", so that different spellings of one path meet at the same map
// entry. The current directory plays no part: a relative path stays relative.
std::string MemoryFileSystem::keyOf(const std::string& path) {
  std::string key;
  for (char c : path) key.push_back(c == '/' ? '\\' : cp437Upper(c));
  // "A:" names the root of A; other paths lose a trailing backslash.
  if (key.size() == 2 && key[1] == ':') key.push_back('\\');
  while (key.size() > 3 && key.back() == '\\') key.pop_back();
  return key;
}

// The root is its own parent and a bare name has an empty one. The climb in addDirectory needs
// both to come to an end.
std::string MemoryFileSystem::parentOf(const std::string& key) {
  size_t slash = key.rfind('\\');
  if (slash == std::string::npos) return "";
  if (slash == 2) return key.substr(0, 3);
  return key.substr(0, slash);
}

std::string MemoryFileSystem::lastComponent(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Adds the missing ancestors too, stopping at the first folder already known, whose own ancestors
// were added along with it.
void MemoryFileSystem::addDirectory(const std::string& path) {
  std::string key = keyOf(path);
  while (!key.empty() && directories_.insert(key).second) key = parentOf(key);
}

void MemoryFileSystem::addFile(const std::string& path, const std::vector<uint8_t>& data, bool readOnly) {
  std::string key = keyOf(path);
  addDirectory(parentOf(key));
  files_[key] = Entry{lastComponent(path), data, readOnly};
}

void MemoryFileSystem::addSpecial(const std::string& path) {
  std::string key = keyOf(path);
  addDirectory(parentOf(key));
  specials_.insert(key);
}

std::vector<std::string> MemoryFileSystem::hiddenFilesIn(const std::string& directory) const {
  std::vector<std::string> hidden;
  for (const std::string& name : filesIn(directory)) {
    if (!name.empty() && name[0] == '.') hidden.push_back(name);
  }
  return hidden;
}

bool MemoryFileSystem::hasFile(const std::string& path) const { return files_.count(keyOf(path)) != 0; }

std::vector<uint8_t> MemoryFileSystem::fileData(const std::string& path) const {
  auto it = files_.find(keyOf(path));
  return it == files_.end() ? std::vector<uint8_t>{} : it->second.data;
}

std::vector<std::string> MemoryFileSystem::filesIn(const std::string& directory) const {
  std::string dir = keyOf(directory);
  std::vector<std::string> names;
  for (const auto& [key, file] : files_) {
    if (parentOf(key) == dir) names.push_back(file.name);
  }
  return names;
}

int MemoryFileSystem::openHandles() const {
  return static_cast<int>(std::count_if(handles_.begin(), handles_.end(), [](const Open& o) { return o.inUse; }));
}

// Null for a number that is negative, out of range or closed. The pointer leads into handles_,
// which addHandle may reallocate, so it must not be kept across a new open.
MemoryFileSystem::Open* MemoryFileSystem::handle(FileHandle file) {
  if (file < 0 || static_cast<size_t>(file) >= handles_.size() || !handles_[file].inUse) return nullptr;
  return &handles_[file];
}

// Looks the file up by key on every call, so a file removed while open gives null instead of a
// dangling pointer.
std::vector<uint8_t>* MemoryFileSystem::dataOf(Open& open) {
  if (open.printer) return &labelsOutput;
  auto it = files_.find(open.key);
  return it == files_.end() ? nullptr : &it->second.data;
}

Status MemoryFileSystem::readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) {
  bytes.clear();
  facts = FileFacts{};
  std::string key = keyOf(path);
  auto it = files_.find(key);
  if (specials_.count(key) || directories_.count(key)) return hostFailure(ENXIO);
  if (it == files_.end()) return hostFailure(ENOENT);
  // Set before the read-only refusal, so the caller learns the permissions even when the open
  // fails with EACCES.
  facts.permissionBits = it->second.readOnly ? 0444 : 0644;
  if ((mode == OpenMode::kReadReturn || mode == OpenMode::kCheckReturn) && it->second.readOnly) return hostFailure(EACCES);
  facts.opened = true;
  // A check stops here: it reports the file as openable and leaves the bytes empty.
  if (mode == OpenMode::kCheckReturn) return okStatus();
  bytes.append(it->second.data.data(), it->second.data.size());
  return okStatus();
}

Status MemoryFileSystem::createLabelsFile(const char* path, FileHandle& file) {
  std::string key = keyOf(path);
  if (specials_.count(key) || directories_.count(key)) return hostFailure(ENXIO);
  if (!directories_.count(parentOf(key))) return hostFailure(ENOENT);
  auto it = files_.find(key);
  // An existing file is emptied at open, before anything is written, and keeps its old spelling; a
  // read-only one is refused with its data untouched.
  if (it != files_.end()) {
    if (it->second.readOnly) return hostFailure(EACCES);
    it->second.data.clear();
  } else {
    files_[key] = Entry{lastComponent(path), {}, false};
  }
  file = addHandle(Open{key, 0, true, false, false, false, false});
  return okStatus();
}

// Takes the lowest free slot before growing the table, so the number of a closed file soon names
// another one. Wrappers must therefore forget their number once it is closed.
MemoryFileSystem::FileHandle MemoryFileSystem::addHandle(const Open& open) {
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (!handles_[i].inUse) {
      handles_[i] = open;
      return static_cast<FileHandle>(i);
    }
  }
  handles_.push_back(open);
  return static_cast<FileHandle>(handles_.size() - 1);
}

// Spellings that differ only in case or slashes get equal identities. A path with nothing at it
// still gets its resolvedPath, with exists left as FileIdentity sets it.
FileIdentity MemoryFileSystem::identify(const char* path) {
  FileIdentity identity;
  const std::string key = keyOf(path);
  identity.resolvedPath = key;
  if (files_.count(key) != 0 || specials_.count(key) != 0) {
    identity.exists = true;
    identity.device = 1;
    identity.file = std::hash<std::string>{}(key);
  }
  return identity;
}

PathKind MemoryFileSystem::pathKind(const char* path) {
  std::string key = keyOf(path);
  if (files_.count(key)) return PathKind::kFile;
  if (directories_.count(key) || specials_.count(key)) return PathKind::kOther;
  return PathKind::kAbsent;
}

// Owns one handle of the labels output. Closing swaps the number for -1 first, so the destructor
// does not close again even when close failed, and a second close gets EBADF.
class MemoryFileSystem::HandleOutput : public OutputFile {
 public:
  HandleOutput(MemoryFileSystem& fs, FileHandle handle) : fs_(fs), handle_(handle) {}
  ~HandleOutput() override {
    if (handle_ >= 0) fs_.close(handle_);
  }
  Status write(const uint8_t* data, size_t n) override { return fs_.write(handle_, data, n); }
  Status close() override { return fs_.close(std::exchange(handle_, -1)); }

 private:
  MemoryFileSystem& fs_;
  FileHandle handle_;
};

// Owns the handle of one uncommitted return; destroying it while it still holds the handle
// discards the temporary file.
class MemoryFileSystem::HandleNewReturn : public NewReturn {
 public:
  HandleNewReturn(MemoryFileSystem& fs, FileHandle handle) : fs_(fs), handle_(handle) {}
  ~HandleNewReturn() override {
    if (handle_ >= 0) fs_.discardNewReturn(handle_);
  }
  Status commit(const char* newPath, const uint8_t* data, size_t n, bool replace) override {
    Status status = fs_.commitNewReturn(handle_, newPath, data, n, replace);
    // Only a taken name without replace keeps the handle, so the caller can try another name. In
    // other cases the slot is already given up, and keeping its number could discard a later
    // return that reuses it.
    if (replace || status.code != StatusCode::kExists) handle_ = -1;
    return status;
  }
  Status discard() override { return fs_.discardNewReturn(std::exchange(handle_, -1)); }
  bool joinsGroupCommit() override { return fs_.groupRoom > 0; }
  Status write(const uint8_t* data, size_t n) override { return fs_.writeForGroupCommit(handle_, data, n); }

 private:
  MemoryFileSystem& fs_;
  FileHandle handle_;
};

Status MemoryFileSystem::createNewReturn(const char* newPath, const FileFacts&, std::unique_ptr<NewReturn>& file) {
  std::string key = keyOf(newPath);
  std::string directory = parentOf(key);
  if (!directories_.count(directory)) return hostFailure(ENOENT);
  std::string name = lastComponent(newPath);
  std::string temporary(1, '.');
  // For the first return, "Smith.dat" gives ".Smith.1.TMP". The count moves on even if that name
  // turns out to be taken, so the next attempt uses a new one.
  temporary.append(name, 0, name.find('.')).append(".").append(std::to_string(++temporaryCount_)).append(".TMP");
  std::string temporaryKey = keyOf(directory + (directory.size() > 3 ? "\\" : "") + temporary);
  if (files_.count(temporaryKey)) return hostFailure(EEXIST);
  files_[temporaryKey] = Entry{temporary, {}, false};
  file = std::make_unique<HandleNewReturn>(*this, addHandle(Open{temporaryKey, 0, true, false, true, false, false}));
  return okStatus();
}

Status MemoryFileSystem::commitNewReturn(FileHandle file, const char* newPath, const uint8_t* data, size_t n,
                                         bool replace) {
  Open* open = handle(file);
  if (!open || !open->newReturn) return hostFailure(EBADF);
  auto it = files_.find(open->key);
  // Bytes already written for a group commit stand, and the data passed here is then ignored.
  if (it != files_.end() && !open->written) it->second.data.assign(data, data + n);
  std::string key = keyOf(newPath);
  auto existing = files_.find(key);
  // A fresh file never replaces one: the name taken leaves it open.
  if (!replace && existing != files_.end()) return hostFailure(EEXIST);
  // From here on the handle is spent, whether or not the move succeeds.
  open->inUse = false;
  bool ok = directories_.count(parentOf(key)) && !directories_.count(key) && !specials_.count(key) &&
            (existing == files_.end() || !existing->second.readOnly);
  // A refused target (missing folder, a folder or special at that name, a read-only file) also
  // costs the temporary file, so nothing is left behind.
  if (!ok || it == files_.end()) {
    if (it != files_.end()) files_.erase(it);
    return hostFailure(EACCES);
  }
  if (replace) syncs.push_back("data " + std::string(newPath));
  // Copied out before the erase, which destroys the entry that `it` points to.
  Entry moved = it->second;
  moved.name = lastComponent(newPath);
  files_.erase(it);
  files_[key] = moved;
  changedFolders_.insert(parentOf(key));
  return okStatus();
}

// Accepts the bytes once per return; a second write gets EBADF. The written mark is what
// makerWrittenDurable counts and what stops the commit from assigning data again.
Status MemoryFileSystem::writeForGroupCommit(FileHandle file, const uint8_t* data, size_t n) {
  Open* open = handle(file);
  if (!open || !open->newReturn || open->written) return hostFailure(EBADF);
  auto it = files_.find(open->key);
  if (it == files_.end()) return hostFailure(EIO);
  it->second.data.assign(data, data + n);
  open->written = true;
  return okStatus();
}

// Must run before the commits, since a committed return has given up its handle and is no longer
// counted. With three returns written it logs "durable 3", and a repeat logs "durable 0". On
// failure none is marked, so a later call still counts them.
Status MemoryFileSystem::makeWrittenDurable() {
  if (beforeDurable) beforeDurable();
  if (!durableFailure.ok()) return durableFailure;
  int count = 0;
  for (Open& open : handles_) {
    if (!open.inUse || !open.newReturn || !open.written || open.durable) continue;
    open.durable = true;
    ++count;
  }
  syncs.push_back("durable " + std::to_string(count));
  return okStatus();
}

Status MemoryFileSystem::discardNewReturn(FileHandle file) {
  Open* open = handle(file);
  if (!open || !open->newReturn) return hostFailure(EBADF);
  // The handle is released even when the file is made to stay behind.
  open->inUse = false;
  if (leaveDiscardedFiles) return hostFailure(EIO);
  return files_.erase(open->key) != 0 ? okStatus() : hostFailure(ENOENT);
}

Status MemoryFileSystem::syncFolders() {
  if (failingFolderSyncs > 0) {
    --failingFolderSyncs;
    return hostFailure(EIO);
  }
  for (const std::string& folder : changedFolders_) syncs.push_back("folder " + folder);
  changedFolders_.clear();
  return okStatus();
}

Status MemoryFileSystem::write(FileHandle file, const uint8_t* data, size_t n) {
  Open* open = handle(file);
  if (!open) return hostFailure(EBADF);
  std::vector<uint8_t>* bytes = dataOf(*open);
  if (!bytes) return hostFailure(EIO);
  // Printer handles share one buffer, so they append at its end; a file is written at the handle's
  // own position.
  size_t position = open->printer ? bytes->size() : static_cast<size_t>(open->position);
  if (bytes->size() < position + n) bytes->resize(position + n);
  // With n zero, data may be null, which memcpy must not be given.
  if (n) std::memcpy(bytes->data() + position, data, n);
  open->position = static_cast<long>(position + n);
  return okStatus();
}

Status MemoryFileSystem::close(FileHandle file) {
  Open* open = handle(file);
  if (!open) return hostFailure(EBADF);
  // Freed before the failure below, so a failed close leaves no open handle.
  open->inUse = false;
  if (open->printer && labelsCloseFails) return hostFailure(StatusCode::kIoError, labelsFailureReason);
  return okStatus();
}

Status MemoryFileSystem::remove(const char* path) {
  std::string key = keyOf(path);
  auto it = files_.find(key);
  if (it == files_.end()) return hostFailure(ENOENT);
  files_.erase(it);
  changedFolders_.insert(parentOf(key));
  return okStatus();
}

// Takes a snapshot of the matching names, so files created or removed during the walk do not
// disturb it. There is one search at a time: a new call drops the previous one.
Status MemoryFileSystem::findFirst(const char* pattern, char (&name)[kFileNameSize]) {
  std::string key = keyOf(pattern);
  std::string dir = parentOf(key);
  // A root such as "C:\" already ends in the backslash, while after "C:\DATA" one more character
  // is skipped; both leave "*.DAT" from a pattern ending in it.
  std::string filePattern = key.substr(dir.size() + (dir.size() > 3 ? 1 : 0));
  matches_.clear();
  nextMatch_ = 0;
  for (const auto& [fileKey, file] : files_) {
    if (parentOf(fileKey) == dir && matchesDosPattern(filePattern.c_str(), file.name.c_str())) {
      matches_.push_back(file.name);
    }
  }
  return findNext(name);
}

Status MemoryFileSystem::findNext(char (&name)[kFileNameSize]) {
  if (nextMatch_ >= matches_.size()) return failure(StatusCode::kNotFound);
  std::snprintf(name, sizeof name, "%s", matches_[nextMatch_++].c_str());
  return okStatus();
}

// Drives count from 1 for A, so "C:\" gives 3. The path must begin with an upper-case letter.
int MemoryFileSystem::currentDrive() { return currentDirectoryPath[0] - 'A' + 1; }

void MemoryFileSystem::currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) {
  if (drive == currentDrive()) {
    std::snprintf(path, sizeof path, "%s", currentDirectoryPath.c_str());
  } else {
    // '@' comes just before 'A', so drive 4 gives "D:\". Other drives are always at their root.
    std::snprintf(path, sizeof path, "%c:\\", static_cast<char>('@' + drive));
  }
}

Status MemoryFileSystem::openLabelsOutput(const char* name, std::unique_ptr<OutputFile>& file) {
  std::string key = keyOf(name);
  FileHandle handle = -1;
  if (key == "LPT1" || key == "PRN" || key == "LPT1:" || key == "PRN:") {
    // A reason alone fails the open; with labelsCloseFails set, the open succeeds and close
    // reports the reason.
    if (!labelsFailureReason.empty() && !labelsCloseFails) {
      return hostFailure(StatusCode::kIoError, labelsFailureReason);
    }
    handle = addHandle(Open{"", 0, true, true, false, false, false});
  } else if (Status status = createLabelsFile(name, handle); !status.ok()) {
    return status;
  }
  file = std::make_unique<HandleOutput>(*this, handle);
  return okStatus();
}

namespace {

// Appends go to reports at once, and sync copies the whole text to syncedReports, so a test can
// tell what was written from what was synced.
class MemoryReportFile : public ReportFile {
 public:
  MemoryReportFile(MemoryFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  Status append(const char* text, size_t n) override {
    if (Status failed = spend(); !failed.ok()) return failed;
    fs_.reports[path_].append(text, n);
    return okStatus();
  }
  Status sync() override {
    if (Status failed = spend(); !failed.ok()) return failed;
    fs_.syncedReports[path_] = fs_.reports[path_];
    return okStatus();
  }

 private:
  // Each append or sync takes one from a budget shared by all reports. With 2, an append and a
  // sync succeed and everything after fails, as the count stays at 0; a negative count is never
  // used up.
  Status spend() {
    if (fs_.reportWritesBeforeFailure == 0) return fs_.reportFailure;
    if (fs_.reportWritesBeforeFailure > 0) --fs_.reportWritesBeforeFailure;
    return okStatus();
  }
  MemoryFileSystem& fs_;
  std::string path_;
};

}  // namespace

Status MemoryFileSystem::openReport(const char* hostPath, std::unique_ptr<ReportFile>& file) {
  if (!reportOpenFailure.ok()) return reportOpenFailure;
  // Creates an empty entry, so a report opened but never written still shows up; text from an
  // earlier open is kept and added to.
  reports[hostPath];
  file = std::make_unique<MemoryReportFile>(*this, hostPath);
  return okStatus();
}

}  // namespace rollfwd
