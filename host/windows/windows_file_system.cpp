#include "host/windows/windows_file_system.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

// Labels are written a few bytes at a time; they reach the file or the
// spooler in pieces of this size.
constexpr size_t kLabelsBufferBytes = 64 * 1024;

bool missingError(DWORD error) {
  return systemFailure(static_cast<int>(error)).code == StatusCode::kNotFound;
}

Status lastFailure() { return systemFailure(static_cast<int>(GetLastError())); }

// The order of the search: by upper-cased name, a name before the longer
// ones it begins, and names equal but for case in byte order.
bool upperLess(const char* a, const char* b) {
  for (size_t i = 0;; ++i) {
    unsigned char x = static_cast<unsigned char>(upperAscii(a[i]));
    unsigned char y = static_cast<unsigned char>(upperAscii(b[i]));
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

}  // namespace

WindowsFileSystem::~WindowsFileSystem() {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].open) continue;
    if (slots_[i].newReturn) {
      discardNewReturn(static_cast<FileHandle>(i));
    } else {
      close(static_cast<FileHandle>(i));
    }
  }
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
  wchar_t working[4] = {};
  bool workingOnDrive = GetCurrentDirectoryW(4, working) != 0 && working[1] == L':';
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
  if (mode == OpenMode::kReadReturn && readOnly) {
    CloseHandle(file);
    return systemFailure(ERROR_ACCESS_DENIED);
  }
  facts.opened = true;
  const uint64_t size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  Status status = okStatus();
  // The size it had when opened, and whatever it grew by meanwhile.
  size_t want = static_cast<size_t>(size) + 1;
  for (;;) {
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

Status WindowsFileSystem::createNewReturnHandle(const char*, const FileFacts&, FileHandle& file) {
  file = kNoFile;
  return systemFailure(ERROR_NOT_SUPPORTED);
}

Status WindowsFileSystem::commitNewReturn(FileHandle file, const char*, const uint8_t*, size_t, bool) {
  discardNewReturn(file);
  return systemFailure(ERROR_NOT_SUPPORTED);
}

Status WindowsFileSystem::discardNewReturn(FileHandle file) {
  Slot* open = slot(file);
  if (open == nullptr || !open->newReturn) return systemFailure(ERROR_INVALID_HANDLE);
  *open = Slot{};
  return okStatus();
}

WindowsFileSystem::Slot* WindowsFileSystem::slot(FileHandle file) {
  if (file < 0 || static_cast<size_t>(file) >= slots_.size() || !slots_[file].open) return nullptr;
  return &slots_[file];
}

FileHandle WindowsFileSystem::freeSlot() {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].open) return static_cast<FileHandle>(i);
  }
  return kNoFile;
}

Status WindowsFileSystem::flushSlot(Slot& open) {
  if (open.buffer.empty()) return okStatus();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(open.buffer.data());
  Status status = okStatus();
  if (open.printer != nullptr) {
    status = writePrinterJob(*open.printer, data, open.buffer.size(), failureReason_);
  } else if (open.file != INVALID_HANDLE_VALUE) {
    status = writeAll(open.file, data, open.buffer.size());
  }
  open.buffer.clear();
  if (!status.ok()) open.failed = true;
  return status;
}

Status WindowsFileSystem::write(FileHandle file, const uint8_t* data, size_t n) {
  Slot* open = slot(file);
  if (open == nullptr || open->newReturn) return systemFailure(ERROR_INVALID_HANDLE);
  if (open->discard) return okStatus();
  if (open->failed) return systemFailure(ERROR_WRITE_FAULT);
  open->buffer.append(reinterpret_cast<const char*>(data), n);
  return open->buffer.size() >= kLabelsBufferBytes ? flushSlot(*open) : okStatus();
}

Status WindowsFileSystem::close(FileHandle file) {
  Slot* open = slot(file);
  if (open == nullptr || open->newReturn) return systemFailure(ERROR_INVALID_HANDLE);
  Status status = flushSlot(*open);
  const bool written = status.ok() && !open->failed;
  if (open->printer != nullptr) {
    Status finished = finishPrinterJob(open->printer, written, failureReason_);
    if (status.ok() && !open->failed) status = finished;
  } else if (open->file != INVALID_HANDLE_VALUE) {
    if (!CloseHandle(open->file) && status.ok()) status = lastFailure();
  }
  if (status.ok() && open->failed) status = systemFailure(ERROR_WRITE_FAULT);
  *open = Slot{};
  return status;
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

Status WindowsFileSystem::openLabelsOutput(const char* name, File& file) {
  failureReason_.clear();
  FileHandle handle = freeSlot();
  if (handle == kNoFile) return systemFailure(ERROR_TOO_MANY_OPEN_FILES);
  Slot& open = slots_[handle];
  switch (labelsDeviceName(name)) {
    case LabelsDeviceName::kPrinter: {
      PrinterJob* job = nullptr;
      if (Status started = startPrinterJob(job, failureReason_); !started.ok()) return started;
      open.printer = job;
      break;
    }
    case LabelsDeviceName::kDiscard: open.discard = true; break;
    case LabelsDeviceName::kOther: return failure(StatusCode::kNotAFile);
    case LabelsDeviceName::kNone: {
      if (name[0] == '\0') return systemFailure(ERROR_FILE_NOT_FOUND);
      const std::wstring wide = wideFromCp437(name);
      DWORD attributes = GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return failure(StatusCode::kNotAFile);
      }
      HANDLE output = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (output == INVALID_HANDLE_VALUE) return lastFailure();
      open.file = output;
      break;
    }
  }
  open.open = true;
  file.attach(*this, handle, false);
  return okStatus();
}

const char* WindowsFileSystem::lastFailureReason() { return failureReason_.c_str(); }

}  // namespace rollfwd
