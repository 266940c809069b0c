#include "host/windows/windows_file_system.h"

#include <cerrno>
#include <utility>

#include "host/dos_names.h"
#include "host/windows/windows_calls.h"
#include "host/windows/windows_error.h"
#include "host/windows/windows_labels_file.h"
#include "host/windows/windows_nt_files.h"
#include "host/windows/windows_report_file.h"
#include "host/windows/windows_spooler.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

// Opens an output (the labels file, the report) at `path` without following
// what stands there, and only when the file opened is the one its folder
// lists at that name: a link seen as a plain file (a share's server-side
// link, a Unix link under Wine), or a file swapped for one between the look
// and the open, is refused (kNotAFile) and left as it was. A file this
// made is removed again when it is refused. `disposition` is OPEN_ALWAYS:
// nothing is emptied before the file is known.
Status openOwnOutput(const std::wstring& path, DWORD access, DWORD share, HANDLE& output) {
  output = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW entry;
  const std::wstring name = lastPart(path);
  if (name.empty() || name.find_first_of(L"*?") != std::wstring::npos) return windowsError(ERROR_INVALID_NAME);
  HANDLE search = FindFirstFileW(path.c_str(), &entry);
  const bool stood = search != INVALID_HANDLE_VALUE;
  if (stood) {
    FindClose(search);
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return failure(StatusCode::kNotAFile);
    }
    // A file marked read-only is not written, whatever the file system
    // would allow (Wine's lets it be).
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return windowsError(ERROR_ACCESS_DENIED);
  }
  HANDLE file = CreateFileW(path.c_str(), access | DELETE | FILE_READ_ATTRIBUTES, share | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    // Where removing it is not allowed, it is opened without that right.
    file = CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return lastWindowsError();
  const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
  // One that appeared between the look and the open is looked at again.
  bool same = GetFileType(file) == FILE_TYPE_DISK;
  if (!made && !stood) {
    search = FindFirstFileW(path.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) same = false;
    else FindClose(search);
  }
  const bool listed = !made;
  // What was opened: an ordinary file, not a reparse point, whose final
  // name is the one the folder lists (or, for a file made now, the one
  // asked for).
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (same && GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) {
    same = (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  }
  if (same) {
    std::vector<wchar_t> final(MAX_PATH);
    DWORD length = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), 0);
    if (length >= final.size()) {
      final.resize(length + 1);
      length = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), 0);
    }
    if (length != 0 && length < final.size()) {
      const std::wstring finalName = lastPart(std::wstring(final.data(), length));
      same = sameNameIgnoringCase(finalName, listed ? std::wstring(entry.cFileName) : name);
    }
  }
  if (!same) {
    if (made) ntDeleteOnClose(file);
    CloseHandle(file);
    return failure(StatusCode::kNotAFile);
  }
  output = file;
  return okStatus();
}

}  // namespace

Status WindowsFileSystem::remove(const char* path) {
  if (namesDosDevice(path)) return windowsError(ERROR_ACCESS_DENIED);
  HANDLE file = INVALID_HANDLE_VALUE;
  const NtName where = paths_.placeOf(path);
  DWORD error = windowsCalls().open(where, DELETE, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtOpen,
                       kNtNonDirectoryFile | kNtOpenReparsePoint, file);
  if (error == 0) {
    error = ntDeleteOnClose(file);
    CloseHandle(file);
  }
  // The folder lost a name: it is flushed with the others (syncFolders).
  if (error == 0) group_->noteFolderChanged(where);
  return error == 0 ? okStatus() : windowsError(error);
}

PathKind WindowsFileSystem::standingFile(const char* path, StandingFile& facts) {
  facts = StandingFile{};
  if (path[0] == '\0') return facts.kind = PathKind::kAbsent;
  if (namesDosDevice(path)) return facts.kind = PathKind::kOther;
  return lookAtStanding(paths_.placeOf(path), facts);
}

PathKind WindowsFileSystem::pathKind(const char* path) {
  if (path[0] == '\0') return PathKind::kAbsent;
  if (namesDosDevice(path)) return PathKind::kOther;
  NtEntry entry;
  return kindAt(paths_.placeOf(path), entry);
}

// Each folder a new return was named in since the last call, flushed once:
// its new names reach the disk. A folder that may not be opened for writing
// (a user who may only add files) keeps its names as the file system's own
// journal does.
Status WindowsFileSystem::syncFolders() {
  Status status = okStatus();
  for (const NtName& folder : group_->renamedIn) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = windowsCalls().open(folder, GENERIC_WRITE, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtOpen,
                         kNtDirectoryFile, handle);
    if (error == ERROR_ACCESS_DENIED) continue;
    if (error == 0 && !windowsCalls().flushFileBuffers(handle)) error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (error != 0 && status.ok()) status = windowsError(error);
  }
  group_->renamedIn.clear();
  return status;
}

bool WindowsFileSystem::leftBehind(std::string& name, Status& why) {
  if (group_->leftBehind.empty()) return false;
  name = group_->leftBehind.front().first;
  why = group_->leftBehind.front().second;
  group_->leftBehind.erase(group_->leftBehind.begin());
  return true;
}

// Windows flushes a volume only for an administrator: each file of the
// group is flushed, one after another, before any of them takes its name.
Status WindowsFileSystem::makeWrittenDurable() {
  Status status = okStatus();
  for (HANDLE file : group_->unflushed) {
    if (!windowsCalls().flushFileBuffers(file) && status.ok()) status = lastWindowsError();
  }
  // A failure is every waiting return's: none of them counts as flushed.
  if (status.ok()) group_->unflushed.clear();
  return status;
}

Status WindowsFileSystem::readFile(const char* path, OpenMode mode, ByteBuffer& bytes, FileFacts& facts) {
  bytes.clear();
  facts = FileFacts{};
  if (path[0] == '\0') return windowsError(ERROR_FILE_NOT_FOUND);
  if (namesDosDevice(path)) return failure(StatusCode::kNotAFile);
  // A folder opens too, so that it is told apart from a file the system
  // refuses to open. Shared for deletion: another run may rename its new
  // return over this one meanwhile, as this run may over another's.
  HANDLE file = INVALID_HANDLE_VALUE;
  if (DWORD error = windowsCalls().open(paths_.placeOf(path), GENERIC_READ, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           kNtOpen, kNtSequentialOnly, file);
      error != 0) {
    return windowsError(error);
  }
  // A pipe or a device opened at the name is no return, whatever else it
  // would answer.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return failure(StatusCode::kNotAFile);
  }
  // The attributes and the size alone: the query of everything would ask
  // for the file's name too, which a folder renamed meanwhile can fail.
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    Status status = lastWindowsError();
    CloseHandle(file);
    return status;
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    return failure(StatusCode::kNotAFile);
  }
  const bool readOnly = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.permissionBits = readOnly ? 0444 : 0666;
  // A return marked read-only is refused as DOS refuses to open it for
  // update, though nothing is ever written to it.
  if ((mode == OpenMode::kReadReturn || mode == OpenMode::kCheckReturn) && readOnly) {
    CloseHandle(file);
    return windowsError(ERROR_ACCESS_DENIED);
  }
  const uint64_t size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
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
      status = lastWindowsError();
      break;
    }
    bytes.shrink(want - got);
    // Fewer than asked: the file's end.
    if (got < ask) break;
    want = 64 * 1024;
  }
  CloseHandle(file);
  return status;
}

Status WindowsFileSystem::createNewReturn(const char* newPath, const FileFacts&, std::unique_ptr<NewReturn>& file) {
  return WindowsNewReturn::begin(newPath, paths_, group_, file);
}

Status WindowsFileSystem::openLabelsOutput(const char* name, std::unique_ptr<OutputFile>& file) {
  file.reset();
  switch (labelsDeviceName(name)) {
    case LabelsDeviceName::kPrinter: return openPrinterOutput(file);
    case LabelsDeviceName::kDiscard: file = std::make_unique<DiscardedOutput>(); return okStatus();
    case LabelsDeviceName::kOther: return failure(StatusCode::kNotAFile);
    case LabelsDeviceName::kNone: break;
  }
  if (name[0] == '\0') return windowsError(ERROR_FILE_NOT_FOUND);
  HANDLE output = INVALID_HANDLE_VALUE;
  if (Status opened = openOwnOutput(wideFromCp437(name), GENERIC_WRITE, FILE_SHARE_READ, output); !opened.ok()) {
    return opened;
  }
  // Emptied only now that it is known to be the file at that name.
  if (!SetEndOfFile(output)) {
    Status status = lastWindowsError();
    CloseHandle(output);
    return status;
  }
  file = std::make_unique<WindowsLabelsFile>(output);
  return okStatus();
}

Status WindowsFileSystem::openReport(const char* hostPath, std::unique_ptr<ReportFile>& file) {
  file.reset();
  if (hostPath[0] == '\0') return windowsError(ERROR_FILE_NOT_FOUND);
  if (namesDosDevice(hostPath)) return failure(StatusCode::kNotAFile);
  HANDLE report = INVALID_HANDLE_VALUE;
  if (Status opened = openOwnOutput(wideFromCp437(hostPath), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, report);
      !opened.ok()) {
    return opened;
  }
  file = std::make_unique<WindowsReportFile>(report);
  return okStatus();
}

}  // namespace rollfwd