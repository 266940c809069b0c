#include "testing/memory_file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/dos_names.h"

namespace rollfwd {

MemoryFileSystem::MemoryFileSystem() { directories_.insert("C:\\"); }

std::string MemoryFileSystem::keyOf(const std::string& path) {
  std::string key;
  for (char c : path) key.push_back(c == '/' ? '\\' : upperAscii(c));
  // "A:" names the root of A; other paths lose a trailing backslash.
  if (key.size() == 2 && key[1] == ':') key.push_back('\\');
  while (key.size() > 3 && key.back() == '\\') key.pop_back();
  return key;
}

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

void MemoryFileSystem::addDirectory(const std::string& path) {
  std::string key = keyOf(path);
  while (!key.empty() && directories_.insert(key).second) key = parentOf(key);
}

void MemoryFileSystem::addFile(const std::string& path, const std::vector<uint8_t>& data, bool readOnly) {
  std::string key = keyOf(path);
  addDirectory(parentOf(key));
  files_[key] = File{lastComponent(path), data, readOnly};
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

MemoryFileSystem::Open* MemoryFileSystem::handle(FileHandle file) {
  if (file < 0 || static_cast<size_t>(file) >= handles_.size() || !handles_[file].inUse) return nullptr;
  return &handles_[file];
}

std::vector<uint8_t>* MemoryFileSystem::dataOf(Open& open) {
  if (open.printer) return &labelsOutput;
  auto it = files_.find(open.key);
  return it == files_.end() ? nullptr : &it->second.data;
}

FileHandle MemoryFileSystem::open(const char* path, OpenMode mode) {
  std::string key = keyOf(path);
  auto it = files_.find(key);
  if (specials_.count(key)) return kNoFile;
  if (mode == OpenMode::kCreateUpdate) {
    if (directories_.count(key) || !directories_.count(parentOf(key))) return kNoFile;
    if (it != files_.end()) {
      if (it->second.readOnly) return kNoFile;
      it->second.data.clear();
    } else {
      files_[key] = File{lastComponent(path), {}, false};
    }
  } else {
    if (it == files_.end()) return kNoFile;
    if (mode == OpenMode::kReadUpdate && it->second.readOnly) return kNoFile;
  }
  return addHandle(Open{key, 0, true, false, false});
}

FileHandle MemoryFileSystem::addHandle(const Open& open) {
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (!handles_[i].inUse) {
      handles_[i] = open;
      return static_cast<FileHandle>(i);
    }
  }
  handles_.push_back(open);
  return static_cast<FileHandle>(handles_.size() - 1);
}

PathKind MemoryFileSystem::pathKind(const char* path) {
  std::string key = keyOf(path);
  if (files_.count(key)) return PathKind::kFile;
  if (directories_.count(key) || specials_.count(key)) return PathKind::kOther;
  return PathKind::kAbsent;
}

FileHandle MemoryFileSystem::createTemporary(const char* newPath, FileHandle) {
  std::string key = keyOf(newPath);
  std::string directory = parentOf(key);
  if (!directories_.count(directory)) return kNoFile;
  std::string name = lastComponent(newPath);
  std::string temporary(1, '.');
  temporary.append(name, 0, name.find('.')).append(".").append(std::to_string(++temporaryCount_)).append(".TMP");
  std::string temporaryKey = keyOf(directory + (directory.size() > 3 ? "\\" : "") + temporary);
  if (files_.count(temporaryKey)) return kNoFile;
  files_[temporaryKey] = File{temporary, {}, false};
  return addHandle(Open{temporaryKey, 0, true, false, true});
}

bool MemoryFileSystem::commitTemporary(FileHandle file, const char* newPath, bool durable) {
  Open* open = handle(file);
  if (!open || !open->temporary) return false;
  open->inUse = false;
  std::string key = keyOf(newPath);
  auto existing = files_.find(key);
  bool ok = directories_.count(parentOf(key)) && !directories_.count(key) && !specials_.count(key) &&
            (existing == files_.end() || !existing->second.readOnly);
  auto it = files_.find(open->key);
  if (!ok || it == files_.end()) {
    if (it != files_.end()) files_.erase(it);
    return false;
  }
  if (durable) syncs.push_back("data " + std::string(newPath));
  File moved = it->second;
  moved.name = lastComponent(newPath);
  files_.erase(it);
  files_[key] = moved;
  changedFolders_.insert(parentOf(key));
  return true;
}

bool MemoryFileSystem::discardTemporary(FileHandle file) {
  Open* open = handle(file);
  if (!open || !open->temporary) return false;
  open->inUse = false;
  return files_.erase(open->key) != 0;
}

bool MemoryFileSystem::syncFolders() {
  for (const std::string& folder : changedFolders_) syncs.push_back("folder " + folder);
  changedFolders_.clear();
  return true;
}

long MemoryFileSystem::read(FileHandle file, uint8_t* data, size_t n) {
  Open* open = handle(file);
  if (!open) return -1;
  std::vector<uint8_t>* bytes = dataOf(*open);
  if (!bytes) return -1;
  size_t position = static_cast<size_t>(open->position);
  size_t count = position >= bytes->size() ? 0 : std::min(n, bytes->size() - position);
  if (count) std::memcpy(data, bytes->data() + position, count);
  open->position += static_cast<long>(count);
  return static_cast<long>(count);
}

bool MemoryFileSystem::write(FileHandle file, const uint8_t* data, size_t n) {
  Open* open = handle(file);
  if (!open) return false;
  std::vector<uint8_t>* bytes = dataOf(*open);
  if (!bytes) return false;
  size_t position = open->printer ? bytes->size() : static_cast<size_t>(open->position);
  if (bytes->size() < position + n) bytes->resize(position + n);
  if (n) std::memcpy(bytes->data() + position, data, n);
  open->position = static_cast<long>(position + n);
  return true;
}

long MemoryFileSystem::tell(FileHandle file) {
  Open* open = handle(file);
  return open ? open->position : -1;
}

bool MemoryFileSystem::seek(FileHandle file, long offset) {
  Open* open = handle(file);
  if (!open || offset < 0) return false;
  open->position = offset;
  return true;
}

bool MemoryFileSystem::flush(FileHandle file) { return handle(file) != nullptr; }

bool MemoryFileSystem::close(FileHandle file) {
  Open* open = handle(file);
  if (!open) return false;
  open->inUse = false;
  if (open->printer && labelsCloseFails) return false;
  return true;
}

bool MemoryFileSystem::remove(const char* path) {
  std::string key = keyOf(path);
  auto it = files_.find(key);
  if (it == files_.end()) return false;
  files_.erase(it);
  changedFolders_.insert(parentOf(key));
  return true;
}

bool MemoryFileSystem::rename(const char* from, const char* to) {
  std::string fromKey = keyOf(from), toKey = keyOf(to);
  auto it = files_.find(fromKey);
  if (it == files_.end() || !directories_.count(parentOf(toKey))) return false;
  File moved = it->second;
  moved.name = lastComponent(to);
  files_.erase(it);
  files_[toKey] = moved;
  return true;
}

bool MemoryFileSystem::pathExists(const char* path) {
  std::string key = keyOf(path);
  return directories_.count(key) != 0 || files_.count(key) != 0;
}

bool MemoryFileSystem::findFirst(const char* pattern, char (&name)[kFileNameSize]) {
  std::string key = keyOf(pattern);
  std::string dir = parentOf(key);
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

bool MemoryFileSystem::findNext(char (&name)[kFileNameSize]) {
  if (nextMatch_ >= matches_.size()) return false;
  std::snprintf(name, sizeof name, "%s", matches_[nextMatch_++].c_str());
  return true;
}

int MemoryFileSystem::currentDrive() { return currentDirectoryPath[0] - 'A' + 1; }

void MemoryFileSystem::currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) {
  if (drive == currentDrive()) {
    std::snprintf(path, sizeof path, "%s", currentDirectoryPath.c_str());
  } else {
    std::snprintf(path, sizeof path, "%c:\\", static_cast<char>('@' + drive));
  }
}

FileHandle MemoryFileSystem::openLabelsOutput(const char* name) {
  std::string key = keyOf(name);
  if (key == "LPT1" || key == "PRN" || key == "LPT1:" || key == "PRN:") {
    if (!labelsFailureReason.empty()) return kNoFile;
    handles_.push_back(Open{"", 0, true, true, false});
    return static_cast<FileHandle>(handles_.size() - 1);
  }
  return open(name, OpenMode::kCreateUpdate);
}

const char* MemoryFileSystem::lastFailureReason() { return labelsFailureReason.c_str(); }

}  // namespace rollfwd
