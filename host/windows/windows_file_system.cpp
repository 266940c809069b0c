#include "host/windows/windows_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
#include <utility>

#include "host/cp437.h"
#include "host/windows/windows_interruption.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

// Labels are written a few bytes at a time; they reach the file in pieces
// of this size.
constexpr size_t kLabelsBufferBytes = 64 * 1024;

bool missingError(DWORD error) {
  return systemFailure(static_cast<int>(error)).code == StatusCode::kNotFound;
}

Status lastFailure() { return systemFailure(static_cast<int>(GetLastError())); }

// The order of the search: by upper-cased name, a name before the longer
// ones it begins, and names equal but for case in byte order.
bool upperLess(const char* a, const char* b) {
  for (size_t i = 0;; ++i) {
    unsigned char x = static_cast<unsigned char>(cp437Upper(a[i]));
    unsigned char y = static_cast<unsigned char>(cp437Upper(b[i]));
    if (x != y) return x < y;
    if (x == '\0') break;
  }
  return std::strcmp(a, b) < 0;
}

// The device a labels output name means, if any: "LPT1" and "PRN" the
// printer, "NUL" the discard; a trailing colon is allowed, as DOS allows it.
enum class LabelsDeviceName { kNone, kPrinter, kDiscard, kOther };
LabelsDeviceName labelsDeviceName(const char* name) {
  std::string device = name;
  if (!device.empty() && device.back() == ':') device.pop_back();
  if (!namesDosDevice(device.c_str())) return LabelsDeviceName::kNone;
  for (char& c : device) c = upperAscii(c);
  if (device == "LPT1" || device == "PRN") return LabelsDeviceName::kPrinter;
  if (device == "NUL") return LabelsDeviceName::kDiscard;
  return LabelsDeviceName::kOther;
}

Status writeAll(HANDLE file, const uint8_t* data, size_t n) {
  while (n > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) return lastFailure();
    if (written == 0) return systemFailure(ERROR_WRITE_FAULT);
    data += written;
    n -= written;
  }
  return okStatus();
}

// The labels output as a file: written in pieces of kLabelsBufferBytes.
class LabelsFile : public OutputFile {
 public:
  explicit LabelsFile(HANDLE file) : file_(file) {}
  ~LabelsFile() override { close(); }
  Status write(const uint8_t* data, size_t n) override {
    if (file_ == INVALID_HANDLE_VALUE) return systemFailure(ERROR_INVALID_HANDLE);
    if (!failed_.ok()) return failed_;
    buffer_.append(reinterpret_cast<const char*>(data), n);
    return buffer_.size() >= kLabelsBufferBytes ? flush() : okStatus();
  }
  Status close() override {
    if (file_ == INVALID_HANDLE_VALUE) return systemFailure(ERROR_INVALID_HANDLE);
    Status status = failed_.ok() ? flush() : failed_;
    if (!CloseHandle(file_) && status.ok()) status = lastFailure();
    file_ = INVALID_HANDLE_VALUE;
    return status;
  }

 private:
  Status flush() {
    Status status = writeAll(file_, reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size());
    buffer_.clear();
    if (!status.ok()) failed_ = status;
    return status;
  }
  HANDLE file_;
  std::string buffer_;
  Status failed_;  // the first write that failed: the output is not whole
};

// The run's report: every append one WriteFile on a handle that may only
// append, which the system puts at the end of the file in one piece.
class WindowsReportFile : public ReportFile {
 public:
  explicit WindowsReportFile(HANDLE file) : file_(file) {}
  ~WindowsReportFile() override { CloseHandle(file_); }
  Status append(const char* text, size_t n) override {
    DWORD written = 0;
    if (n > 0xFFFFFFFFu) return systemFailure(ERROR_INVALID_PARAMETER);
    if (!WriteFile(file_, text, static_cast<DWORD>(n), &written, nullptr)) return lastFailure();
    return written == n ? okStatus() : systemFailure(ERROR_WRITE_FAULT);
  }
  Status sync() override { return FlushFileBuffers(file_) ? okStatus() : lastFailure(); }

 private:
  HANDLE file_;
};

// NUL: takes everything, keeps nothing.
class DiscardedOutput : public OutputFile {
 public:
  Status write(const uint8_t*, size_t) override { return okStatus(); }
  Status close() override { return okStatus(); }
};

// The folder part of a path, with its separator ("C:\TAX\", "A:", "").
std::string folderOf(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  return std::string(path, static_cast<size_t>(name - path));
}

// A new return being made: its temporary file, open until the commit writes
// it, and its name, armed to be removed by an interruption.
class WindowsNewReturn : public NewReturn {
 public:
  WindowsNewReturn(HANDLE file, std::wstring temporaryPath)
      : file_(file), temporaryPath_(std::move(temporaryPath)) {}
  ~WindowsNewReturn() override {
    if (!done_) discard();
  }

  Status commit(const char* newPath, const uint8_t* data, size_t n, bool replace) override {
    if (done_) return systemFailure(ERROR_INVALID_HANDLE);
    if (namesDosDevice(newPath)) {
      discard();
      return failure(StatusCode::kNotAFile);
    }
    // Written once, whole and on the disk, before any name is taken: a
    // name found taken leaves it written, to be committed again.
    if (file_ != INVALID_HANDLE_VALUE) {
      Status written = writeAll(file_, data, n);
      if (written.ok() && !FlushFileBuffers(file_)) written = lastFailure();
      // Made hidden so that nothing shows it while it is written; the
      // return it becomes is not.
      FILE_BASIC_INFO basic;
      if (written.ok() && GetFileInformationByHandleEx(file_, FileBasicInfo, &basic, sizeof basic)) {
        basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        SetFileInformationByHandle(file_, FileBasicInfo, &basic, sizeof basic);
      }
      {
        InterruptionsHeld held;
        forgetTemporaryHandle();
        if (!CloseHandle(file_) && written.ok()) written = lastFailure();
        file_ = INVALID_HANDLE_VALUE;
      }
      if (!written.ok()) {
        discard();
        return written;
      }
    }
    const std::wstring target = wideFromCp437(newPath);
    InterruptionsHeld held;
    Status named = replace ? replaceReturn(target) : takeName(target, 0);
    // A name taken meanwhile is asked about: the file waits for that.
    if (!replace && named.code == StatusCode::kExists) return named;
    if (named.ok()) {
      disarmTemporaryFile();
      done_ = true;
    } else {
      discard();
    }
    return named;
  }

  Status discard() override {
    if (done_) return okStatus();
    done_ = true;
    InterruptionsHeld held;
    forgetTemporaryHandle();
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    Status status = DeleteFileW(temporaryPath_.c_str()) ? okStatus() : lastFailure();
    disarmTemporaryFile();
    return status;
  }

 private:
  // The rename, written through before it returns; without
  // MOVEFILE_REPLACE_EXISTING it fails on a name that is taken.
  Status takeName(const std::wstring& target, DWORD flags) {
    if (MoveFileExW(temporaryPath_.c_str(), target.c_str(), flags | MOVEFILE_WRITE_THROUGH)) return okStatus();
    return lastFailure();
  }

  Status replaceReturn(const std::wstring& target) {
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // Gone since it was asked about: the name is free again.
      return missingError(GetLastError()) ? takeName(target, 0) : lastFailure();
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return failure(StatusCode::kNotAFile);
    // Read-only is read-only, as on DOS: the return is not replaced.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return systemFailure(ERROR_ACCESS_DENIED);
    // The replaced return's attributes, security descriptor and creation
    // time pass to the new one, which takes its name in one step. The
    // attributes are also given by hand beforehand: not every ReplaceFileW
    // carries them (Wine's does not).
    SetFileAttributesW(temporaryPath_.c_str(), attributes);
    if (ReplaceFileW(target.c_str(), temporaryPath_.c_str(), nullptr, 0, nullptr, nullptr)) return okStatus();
    const DWORD error = GetLastError();
    // A file system that cannot replace so (some shares): the rename that
    // replaces, with the attributes carried over.
    if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_PARAMETER) {
      return systemFailure(static_cast<int>(error));
    }
    return takeName(target, MOVEFILE_REPLACE_EXISTING);
  }

  HANDLE file_;
  std::wstring temporaryPath_;
  bool done_ = false;
};

}  // namespace

WindowsFileSystem::~WindowsFileSystem() {
  for (HANDLE folder : heldFolders_) CloseHandle(folder);
}

Status WindowsFileSystem::holdFolder(const char* path) {
  if (path[0] == '\0' || namesDosDevice(path)) return failure(StatusCode::kNotFound);
  const std::wstring wide = wideFromCp437(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A drive without a medium, or no such drive, is a folder that is not
    // there, as any other.
    DWORD error = GetLastError();
    return missingError(error) ? failure(StatusCode::kNotFound) : systemFailure(static_cast<int>(error));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(StatusCode::kNotFound);
  HANDLE folder = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return lastFailure();
  heldFolders_.push_back(folder);
  return okStatus();
}

Status WindowsFileSystem::remove(const char* path) {
  if (namesDosDevice(path)) return systemFailure(ERROR_ACCESS_DENIED);
  if (!DeleteFileW(wideFromCp437(path).c_str())) return lastFailure();
  return okStatus();
}

PathKind WindowsFileSystem::pathKind(const char* path) {
  if (path[0] == '\0') return PathKind::kAbsent;
  if (namesDosDevice(path)) return PathKind::kOther;
  DWORD attributes = GetFileAttributesW(wideFromCp437(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A path that cannot be looked at is not taken for absent: a file
    // there must not be replaced unasked.
    return missingError(GetLastError()) ? PathKind::kAbsent : PathKind::kOther;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kOther : PathKind::kFile;
}

Status WindowsFileSystem::syncFolders() { return okStatus(); }

int WindowsFileSystem::currentDrive() {
  wchar_t folder[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
  if (length >= 2 && length < MAX_PATH && folder[1] == L':') {
    wchar_t letter = folder[0];
    if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
    if (letter >= L'A' && letter <= L'Z') return letter - L'A' + 1;
  }
  return 3;
}

void WindowsFileSystem::currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) {
  const char letter = static_cast<char>('A' + (drive >= 1 && drive <= 26 ? drive - 1 : 2));
  const bool workingDrive = drive == currentDrive();
  // What stands when nothing better is known: the root, or for the drive
  // of the working folder "." (the working folder on a share included).
  std::vector<wchar_t> working(MAX_PATH);
  DWORD workingLength = GetCurrentDirectoryW(static_cast<DWORD>(working.size()), working.data());
  if (workingLength >= working.size()) {
    working.resize(workingLength + 1);
    workingLength = GetCurrentDirectoryW(static_cast<DWORD>(working.size()), working.data());
  }
  const bool workingOnDrive = workingLength >= 2 && workingLength < working.size() && working[1] == L':';
  if (workingDrive) {
    std::strcpy(path, ".");
  } else {
    path[0] = letter;
    std::strcpy(path + 1, ":\\");
  }
  if (workingDrive && !workingOnDrive) return;
  // "X:" alone is the drive's current folder.
  const wchar_t relative[3] = {static_cast<wchar_t>(letter), L':', L'\0'};
  std::vector<wchar_t> full(MAX_PATH);
  DWORD length = GetFullPathNameW(relative, static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length + 1);
    length = GetFullPathNameW(relative, static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) return;
  auto fits = [&](const wchar_t* folder, std::string& text) {
    if (!cp437FromWide(folder, text) || text.size() < 3 || text[1] != ':' || text[2] != '\\') return false;
    while (text.size() > 3 && text.back() == '\\') text.pop_back();
    return text.size() < kCurrentDirectorySize;
  };
  std::string text;
  if (!fits(full.data(), text)) {
    std::vector<wchar_t> shortName(full.size());
    DWORD got = GetShortPathNameW(full.data(), shortName.data(), static_cast<DWORD>(shortName.size()));
    if (got == 0 || got >= shortName.size() || !fits(shortName.data(), text)) return;
  }
  std::memcpy(path, text.c_str(), text.size() + 1);
}

Status WindowsFileSystem::readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) {
  bytes.clear();
  facts = FileFacts{};
  if (path[0] == '\0') return systemFailure(ERROR_FILE_NOT_FOUND);
  if (namesDosDevice(path)) return failure(StatusCode::kNotAFile);
  // Backup semantics let a folder open too, so that it is told apart from
  // a file the system refuses to open.
  HANDLE file = CreateFileW(wideFromCp437(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastFailure();
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) {
    Status status = lastFailure();
    CloseHandle(file);
    return status;
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return failure(StatusCode::kNotAFile);
  }
  const bool readOnly = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.permissionBits = readOnly ? 0444 : 0666;
  // A return marked read-only is refused as DOS refuses to open it for
  // update, though nothing is ever written to it.
  if ((mode == OpenMode::kReadReturn || mode == OpenMode::kCheckReturn) && readOnly) {
    CloseHandle(file);
    return systemFailure(ERROR_ACCESS_DENIED);
  }
  const uint64_t size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  // A file larger than a return may be, or one the memory cannot hold, is
  // one that cannot be opened.
  Status refused = okStatus();
  if (mode == OpenMode::kCheckReturn) {
    // Nothing of it is read, whatever its size.
  } else if (size > kLargestReturnSize) {
    refused = hostFailure(EFBIG);
  } else if (!bytes.reserve(static_cast<size_t>(size) + 1)) {
    refused = hostFailure(ENOMEM);
  }
  if (!refused.ok() || mode == OpenMode::kCheckReturn) {
    CloseHandle(file);
    facts.opened = refused.ok();
    return refused;
  }
  facts.opened = true;
  Status status = okStatus();
  // The size it had when opened, and whatever it grew by meanwhile, as far
  // as a return may reach and the memory given allows.
  size_t want = static_cast<size_t>(size) + 1;
  for (;;) {
    if (bytes.size() > kLargestReturnSize || !bytes.reserve(want)) {
      status = hostFailure(bytes.size() > kLargestReturnSize ? EFBIG : ENOMEM);
      break;
    }
    uint8_t* room = bytes.extend(want);
    DWORD got = 0;
    DWORD ask = static_cast<DWORD>(std::min<size_t>(want, 1u << 30));
    if (!ReadFile(file, room, ask, &got, nullptr)) {
      bytes.shrink(want);
      status = lastFailure();
      break;
    }
    bytes.shrink(want - got);
    if (got == 0) break;
    want = 64 * 1024;
  }
  CloseHandle(file);
  return status;
}

Status WindowsFileSystem::createNewReturn(const char* newPath, const FileFacts&,
                                          std::unique_ptr<NewReturn>& file) {
  file.reset();
  // A device is never a return, new or old.
  if (newPath[0] == '\0' || namesDosDevice(newPath)) return failure(StatusCode::kNotAFile);
  if (hiddenStamp_.empty()) {
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(computer, &length)) length = 0;
    hiddenStamp_ = std::wstring(computer, length) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  }
  const std::string folder = folderOf(newPath);
  const std::wstring start = wideFromCp437(folder.c_str()) + L"." + wideFromCp437(newPath + folder.size()) + L"." +
                             hiddenStamp_;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring temporary = start + std::to_wstring(++temporaryCount_) + L".TMP";
    InterruptionsHeld held;
    if (!armTemporaryFile(temporary.c_str())) return systemFailure(ERROR_FILENAME_EXCED_RANGE);
    // CREATE_NEW fails on any name already there, a link or a junction
    // among them, so nothing is opened, emptied or followed; no one else
    // may open it while it is written.
    HANDLE made = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (made != INVALID_HANDLE_VALUE) {
      armTemporaryHandle(made);
      file = std::make_unique<WindowsNewReturn>(made, temporary);
      return okStatus();
    }
    const DWORD error = GetLastError();
    disarmTemporaryFile();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return systemFailure(static_cast<int>(error));
  }
  return systemFailure(ERROR_FILE_EXISTS);
}

Status WindowsFileSystem::findFirst(const char* pattern, char (&name)[kFileNameSize]) {
  matches_.clear();
  nextMatch_ = 0;
  // The folder part keeps its separator ("C:\TAX\", "A:"); the entries of
  // the folder are all listed and matched here, so that the system's own
  // matching (which knows short aliases) has no say.
  const char* filePattern = pattern;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') filePattern = p + 1;
  }
  const DosPattern fields = splitDosPattern(filePattern);
  std::string folder(pattern, static_cast<size_t>(filePattern - pattern));
  std::wstring listing = wideFromCp437(folder.c_str()) + L"*";
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(listing.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
    search = FindFirstFileExW(listing.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  }
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return missingError(error) ? failure(StatusCode::kNotFound) : systemFailure(static_cast<int>(error));
  }
  constexpr DWORD kNotOrdinary =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
  std::string found;
  DWORD error = ERROR_NO_MORE_FILES;
  for (;;) {
    if ((entry.dwFileAttributes & kNotOrdinary) == 0 && cp437FromWide(entry.cFileName, found) &&
        found.size() < kFileNameSize && fitsDosName(found.c_str()) && matchesDosPattern(fields, found.c_str())) {
      std::array<char, kFileNameSize>& match = matches_.emplace_back();
      match.fill('\0');
      std::memcpy(match.data(), found.c_str(), found.size());
    }
    if (!FindNextFileW(search, &entry)) {
      error = GetLastError();
      break;
    }
  }
  FindClose(search);
  // A listing cut short is never taken for the whole.
  if (error != ERROR_NO_MORE_FILES) {
    matches_.clear();
    return systemFailure(static_cast<int>(error));
  }
  std::sort(matches_.begin(), matches_.end(),
            [](const auto& a, const auto& b) { return upperLess(a.data(), b.data()); });
  return findNext(name);
}

Status WindowsFileSystem::findNext(char (&name)[kFileNameSize]) {
  if (nextMatch_ >= matches_.size()) return failure(StatusCode::kNotFound);
  std::memcpy(name, matches_[nextMatch_++].data(), kFileNameSize);
  return okStatus();
}

Status WindowsFileSystem::openLabelsOutput(const char* name, std::unique_ptr<OutputFile>& file) {
  file.reset();
  switch (labelsDeviceName(name)) {
    case LabelsDeviceName::kPrinter: return openPrinterOutput(file);
    case LabelsDeviceName::kDiscard: file = std::make_unique<DiscardedOutput>(); return okStatus();
    case LabelsDeviceName::kOther: return failure(StatusCode::kNotAFile);
    case LabelsDeviceName::kNone: break;
  }
  if (name[0] == '\0') return systemFailure(ERROR_FILE_NOT_FOUND);
  const std::wstring wide = wideFromCp437(name);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return failure(StatusCode::kNotAFile);
  }
  // A file marked read-only is not emptied, whatever the file system
  // would allow (Wine's lets it be).
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return systemFailure(ERROR_ACCESS_DENIED);
  }
  HANDLE output = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (output == INVALID_HANDLE_VALUE) return lastFailure();
  file = std::make_unique<LabelsFile>(output);
  return okStatus();
}

Status WindowsFileSystem::openReport(const char* hostPath, std::unique_ptr<ReportFile>& file) {
  file.reset();
  if (hostPath[0] == '\0') return systemFailure(ERROR_FILE_NOT_FOUND);
  if (namesDosDevice(hostPath)) return failure(StatusCode::kNotAFile);
  const std::wstring wide = wideFromCp437(hostPath);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return failure(StatusCode::kNotAFile);
  }
  HANDLE report = CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (report == INVALID_HANDLE_VALUE) return lastFailure();
  if (GetFileType(report) != FILE_TYPE_DISK) {
    CloseHandle(report);
    return failure(StatusCode::kNotAFile);
  }
  file = std::make_unique<WindowsReportFile>(report);
  return okStatus();
}

}  // namespace rollfwd
