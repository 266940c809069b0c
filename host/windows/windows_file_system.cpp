#include "host/windows/windows_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <utility>

#include <aclapi.h>

#include "host/cp437.h"
#include "host/windows/windows_calls.h"
#include "host/windows/windows_interruption.h"
#include "host/windows/windows_nt_files.h"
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

// An 8.3 name in its shape alone: one to eight characters, then at most one
// period and three more.
bool hasDosShape(const std::string& name) {
  const size_t period = name.find('.');
  const size_t base = period == std::string::npos ? name.size() : period;
  if (base == 0 || base > 8) return false;
  if (period == std::string::npos) return true;
  const std::string extension = name.substr(period + 1);
  return extension.size() <= 3 && extension.find('.') == std::string::npos;
}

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
  // Lines end with carriage return and line feed, as Windows text does;
  // still one write, so that a line lands whole.
  Status append(const char* text, size_t n) override {
    line_.clear();
    for (size_t i = 0; i < n; ++i) {
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) line_ += '\r';
      line_ += text[i];
    }
    DWORD written = 0;
    if (line_.size() > 0xFFFFFFFFu) return systemFailure(ERROR_INVALID_PARAMETER);
    if (!WriteFile(file_, line_.data(), static_cast<DWORD>(line_.size()), &written, nullptr)) return lastFailure();
    return written == line_.size() ? okStatus() : systemFailure(ERROR_WRITE_FAULT);
  }
  Status sync() override { return windowsCalls().flushFileBuffers(file_) ? okStatus() : lastFailure(); }

 private:
  HANDLE file_;
  std::string line_;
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

// The name a path's last part stands for when it is the short alias of a
// file with another long name ("MYRETURNFILE.R93"), or empty.
std::string shortNameOf(const NtEntry& entry, const std::wstring& asked) {
  if (entry.longName.empty() || sameNameIgnoringCase(entry.longName, asked)) return std::string();
  std::string longName = cp437WithQuestionMarks(entry.longName.c_str());
  for (char& c : longName) c = upperAscii(c);
  return longName;
}

// A name that is the short alias of another file's long name is never that
// file: replacing it would replace another client's return.
Status refuseShortName(const NtName& where) {
  NtEntry entry;
  if (windowsCalls().look(where, entry) != 0) return okStatus();
  const std::string longName = shortNameOf(entry, where.name);
  if (longName.empty()) return okStatus();
  return hostFailure(StatusCode::kExists, "it is the short name of " + longName);
}

// The security descriptor's owner and access list of the file standing at
// a name, put on the replacement where they differ from its own. False with
// the reason when they cannot be read or set: the return is then not
// replaced, rather than replaced by one that others may read or that
// another owns.
Status copySecurity(HANDLE standing, HANDLE replacement) {
  constexpr SECURITY_INFORMATION kWanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSID owner = nullptr, newOwner = nullptr;
  PACL access = nullptr, newAccess = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr, newDescriptor = nullptr;
  DWORD error = windowsCalls().getSecurityInfo(standing, SE_FILE_OBJECT, kWanted, &owner, nullptr, &access, nullptr, &descriptor);
  if (error == 0) {
    error = windowsCalls().getSecurityInfo(replacement, SE_FILE_OBJECT, kWanted, &newOwner, nullptr, &newAccess, nullptr,
                            &newDescriptor);
  }
  if (error == 0) {
    const bool sameOwner = owner != nullptr && newOwner != nullptr && EqualSid(owner, newOwner);
    const bool sameAccess = (access == nullptr && newAccess == nullptr) ||
                            (access != nullptr && newAccess != nullptr && access->AclSize == newAccess->AclSize &&
                             std::memcmp(access, newAccess, access->AclSize) == 0);
    // An access list that takes nothing from the folder stays so; one that
    // inherits takes the folder's entries, which are the same beside it.
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION inheritance = (control & SE_DACL_PROTECTED) != 0
                                                 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION;
    SECURITY_INFORMATION set = (sameOwner ? 0 : OWNER_SECURITY_INFORMATION) |
                               (sameAccess ? 0 : DACL_SECURITY_INFORMATION | inheritance);
    if (set != 0) {
      error = SetSecurityInfo(replacement, SE_FILE_OBJECT, set, sameOwner ? nullptr : owner, nullptr,
                              sameAccess ? nullptr : access, nullptr);
    }
  }
  if (descriptor != nullptr) LocalFree(descriptor);
  if (newDescriptor != nullptr) LocalFree(newDescriptor);
  return error == 0 ? okStatus() : systemFailure(static_cast<int>(error));
}

// What stands at a name, as a question about it sees it: its kind, whether
// it may be written, and which file it is (its volume and file number).
PathKind lookAtStanding(const NtName& where, StandingFile& facts) {
  facts = StandingFile{};
  NtEntry entry;
  DWORD error = windowsCalls().look(where, entry);
  if (error == ERROR_INVALID_NAME || (error != 0 && missingError(error))) return facts.kind = PathKind::kAbsent;
  if (error != 0) return facts.kind = PathKind::kOther;
  if (!shortNameOf(entry, where.name).empty()) return facts.kind = PathKind::kAbsent;
  if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return facts.kind = PathKind::kOther;
  facts.kind = PathKind::kFile;
  facts.writable = (entry.attributes & FILE_ATTRIBUTE_READONLY) == 0;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (windowsCalls().open(where, FILE_READ_ATTRIBUTES, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtOpen,
             kNtNonDirectoryFile | kNtOpenReparsePoint, file) == 0) {
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
      uint64_t low = 0, high = 0;
      std::memcpy(&low, id.FileId.Identifier, sizeof low);
      std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
      facts.device = id.VolumeSerialNumber;
      facts.identity = low ^ high;
    }
    CloseHandle(file);
  }
  return facts.kind;
}

// A new return being made: its temporary file, open for no one else from its
// creation until it has its name or is gone, and armed to be removed by an
// interruption. It is removed through its handle, never by a name that
// another could have taken meanwhile.
class WindowsNewReturn : public NewReturn {
 public:
  WindowsNewReturn(HANDLE file, std::wstring temporaryPath, std::shared_ptr<NewReturnGroup> group)
      : file_(file), temporaryPath_(std::move(temporaryPath)), group_(std::move(group)) {}
  ~WindowsNewReturn() override {
    if (!done_) discard();
  }

  // The replacement of what the question saw: refused, and kept to be
  // committed again, where something else stands there now.
  Status commitOver(const char* newPath, const uint8_t* data, size_t n, const StandingFile& asked) override {
    if (done_) return systemFailure(ERROR_INVALID_HANDLE);
    StandingFile now;
    switch (lookAtStanding(placeOf_(newPath), now)) {
      case PathKind::kAbsent: return commit(newPath, data, n, true);
      case PathKind::kOther: return failure(StatusCode::kNotAFile);
      case PathKind::kFile: break;
    }
    const bool known = asked.identity != 0 && now.identity != 0;
    if (known && (asked.identity != now.identity || asked.device != now.device)) return failure(StatusCode::kExists);
    if (!now.writable) return systemFailure(ERROR_ACCESS_DENIED);
    return commit(newPath, data, n, true);
  }

  // Written now, made durable with the others of its group
  // (WindowsFileSystem::makeWrittenDurable), named after that.
  bool joinsGroupCommit() override { return true; }
  Status write(const uint8_t* data, size_t n) override {
    if (done_ || written_) return systemFailure(ERROR_INVALID_HANDLE);
    Status written = writeAll(file_, data, n);
    if (!written.ok()) {
      discard();
      return written;
    }
    written_ = true;
    joinedGroup_ = true;
    group_->unflushed.push_back(file_);
    return okStatus();
  }

  // How a path is found: relative to a held folder, or by its whole path.
  void placeBy(std::function<NtName(const char*)> placeOf) { placeOf_ = std::move(placeOf); }
  // Where the temporary file itself is, to see that a removal removed it.
  void temporaryAt(NtName name) { temporaryName_ = std::move(name); }

  Status commit(const char* newPath, const uint8_t* data, size_t n, bool replace) override {
    if (done_) return systemFailure(ERROR_INVALID_HANDLE);
    if (namesDosDevice(newPath)) {
      discard();
      return failure(StatusCode::kNotAFile);
    }
    // Written once, whole and on the disk, before any name is taken: a
    // name found taken leaves it written, to be committed again. One that
    // a group's durability has not reached yet is flushed on its own.
    Status written = okStatus();
    if (!written_) written = writeAll(file_, data, n);
    written_ = true;
    if (written.ok() && (!flushedWithGroup() && !windowsCalls().flushFileBuffers(file_))) written = lastFailure();
    forgetUnflushed();
    if (!written.ok()) {
      discard();
      return written;
    }
    where_ = placeOf_(newPath);
    InterruptionsHeld held;
    Status named = replace ? replaceReturn() : takeName(false);
    // A name taken meanwhile is asked about: the file waits for that.
    if (!replace && named.code == StatusCode::kExists) return named;
    if (named.ok()) {
      disarmTemporaryHandle(file_);
      CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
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
    // Marked through the handle, so the file goes when it closes, wherever
    // its folder is by then.
    Status status = okStatus();
    forgetUnflushed();
    if (file_ != INVALID_HANDLE_VALUE) {
      if (DWORD error = ntDeleteOnClose(file_); error != 0) status = systemFailure(static_cast<int>(error));
      disarmTemporaryHandle(file_);
      CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
    }
    if (!status.ok() && DeleteFileW(temporaryPath_.c_str())) status = okStatus();
    // A removal the file system took but did not carry out (Wine's, in a
    // folder renamed from the POSIX side) leaves the file listed.
    NtEntry entry;
    if (status.ok() && !temporaryName_.name.empty() && windowsCalls().look(temporaryName_, entry) == 0) {
      status = hostFailure(StatusCode::kIoError, "it was still there after its removal");
    }
    // Told by the run after this return: a hidden file it could not remove.
    if (!status.ok()) group_->leftBehind.emplace_back(cp437WithQuestionMarks(temporaryPath_.c_str()), status);
    return status;
  }

 private:
  // Whether makeWrittenDurable flushed it: it is no longer among the
  // group's unflushed files.
  bool flushedWithGroup() const {
    return written_ && std::find(group_->unflushed.begin(), group_->unflushed.end(), file_) == group_->unflushed.end() &&
           joinedGroup_;
  }
  void noteRenamedIn(const NtName& where) {
    for (const NtName& folder : group_->renamedIn) {
      if (folder.folder == where.folder && folder.folderPath == where.folderPath) return;
    }
    NtName folder = where;
    folder.name.clear();
    group_->renamedIn.push_back(std::move(folder));
  }
  void forgetUnflushed() {
    auto at = std::find(group_->unflushed.begin(), group_->unflushed.end(), file_);
    if (at != group_->unflushed.end()) group_->unflushed.erase(at);
  }

  // The attributes the return will have: those of the return it replaces,
  // or an ordinary archived file's; the temporary file's hidden mark goes.
  Status setAttributes(DWORD attributes, const FILE_BASIC_INFO* standing) {
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(file_, FileBasicInfo, &basic, sizeof basic)) return lastFailure();
    basic.FileAttributes = attributes;
    if (standing != nullptr) basic.CreationTime = standing->CreationTime;
    if (!SetFileInformationByHandle(file_, FileBasicInfo, &basic, sizeof basic)) return lastFailure();
    return okStatus();
  }

  // The rename of the open file; without `replace` it fails on a name that
  // is taken, a short alias of another file's name included.
  Status takeName(bool replace) {
    if (!replace) {
      if (Status attributes = setAttributes(FILE_ATTRIBUTE_ARCHIVE, nullptr); !attributes.ok()) return attributes;
    }
    DWORD error = ntRename(file_, where_, replace);
    if (error == 0) {
      // The folder is flushed once for all its new names (syncFolders).
      noteRenamedIn(where_);
      return okStatus();
    }
    return systemFailure(static_cast<int>(error));
  }

  // The rename over the return the user agreed to replace: the new file
  // takes that return's attributes, creation time, owner and access list
  // first, and then its name, which replaces whatever stands there (a link
  // as itself: its target is never reached).
  Status replaceReturn() {
    NtEntry entry;
    DWORD looked = windowsCalls().look(where_, entry);
    // Gone since it was asked about: the name is free again.
    if (looked == ERROR_FILE_NOT_FOUND) return takeName(false);
    if (looked != 0) return systemFailure(static_cast<int>(looked));
    if (const std::string longName = shortNameOf(entry, where_.name); !longName.empty()) {
      return hostFailure(StatusCode::kExists, "it is the short name of " + longName);
    }
    if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return failure(StatusCode::kNotAFile);
    // Read-only is read-only, as on DOS: the return is not replaced.
    if ((entry.attributes & FILE_ATTRIBUTE_READONLY) != 0) return systemFailure(ERROR_ACCESS_DENIED);
    HANDLE standing = INVALID_HANDLE_VALUE;
    DWORD error = windowsCalls().open(where_, READ_CONTROL | FILE_READ_ATTRIBUTES, 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtOpen,
                         kNtNonDirectoryFile | kNtOpenReparsePoint, standing);
    if (error == ERROR_FILE_NOT_FOUND) return takeName(false);
    if (error != 0) return systemFailure(static_cast<int>(error));
    FILE_BASIC_INFO basic;
    Status status = GetFileInformationByHandleEx(standing, FileBasicInfo, &basic, sizeof basic) ? okStatus()
                                                                                                 : lastFailure();
    if (status.ok()) status = copySecurity(standing, file_);
    CloseHandle(standing);
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (status.ok()) {
      DWORD attributes = basic.FileAttributes & kKept;
      status = setAttributes(attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, &basic);
    }
    if (!status.ok()) return status;
    return takeName(true);
  }

  HANDLE file_;
  std::wstring temporaryPath_;
  std::shared_ptr<NewReturnGroup> group_;
  bool joinedGroup_ = false;
  std::function<NtName(const char*)> placeOf_;
  NtName temporaryName_;
  NtName where_;
  bool written_ = false;
  bool done_ = false;
};

}  // namespace

namespace {

// A folder part as held folders are known by: upper case, without the
// separator that ends it, except the one of a drive's root ("C:\").
std::string folderKey(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') &&
         !(folder.size() == 3 && folder[1] == ':')) {
    folder.pop_back();
  }
  for (char& c : folder) c = upperAscii(c);
  return folder;
}

}  // namespace

WindowsFileSystem::~WindowsFileSystem() {
  for (const HeldFolder& folder : heldFolders_) CloseHandle(folder.handle);
}

NtName WindowsFileSystem::placeOf(const char* path) const {
  const std::string folder = folderOf(path);
  NtName where;
  where.name = wideFromCp437(path + folder.size());
  const std::string key = folderKey(folder);
  for (const HeldFolder& held : heldFolders_) {
    if (held.key == key) {
      where.folder = held.handle;
      return where;
    }
  }
  // Not held: the folder's whole path, as the system resolves it now.
  const std::wstring wide = wideFromCp437(folder.empty() ? "." : folder.c_str());
  std::vector<wchar_t> full(MAX_PATH);
  DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length + 1);
    length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  std::wstring whole(full.data(), length < full.size() ? length : 0);
  // A share (\\server\share) is \??\UNC\server\share to the native calls.
  if (whole.size() >= 2 && whole[0] == L'\\' && whole[1] == L'\\') {
    where.folderPath = L"\\??\\UNC\\" + whole.substr(2);
  } else {
    where.folderPath = L"\\??\\" + whole;
  }
  return where;
}

Status WindowsFileSystem::holdFolder(const char* path) {
  if (path[0] == '\0' || namesDosDevice(path)) return failure(StatusCode::kNotFound);
  if (isUnspeltFolder(path)) return hostFailure(StatusCode::kNotFound, kUnspeltFolderReason);
  const std::wstring wide = wideFromCp437(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A drive without a medium, or no such drive, is a folder that is not
    // there, as any other.
    DWORD error = GetLastError();
    return missingError(error) ? failure(StatusCode::kNotFound) : systemFailure(static_cast<int>(error));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(StatusCode::kNotFound);
  HANDLE folder = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
  if (folder == INVALID_HANDLE_VALUE) return lastFailure();
  // Known by the path as the run spells it; a path ending in a separator
  // is the same folder.
  std::string key = folderKey(path);
  heldFolders_.push_back(HeldFolder{std::move(key), folder});
  return okStatus();
}

Status WindowsFileSystem::remove(const char* path) {
  if (namesDosDevice(path)) return systemFailure(ERROR_ACCESS_DENIED);
  HANDLE file = INVALID_HANDLE_VALUE;
  NtName where = placeOf(path);
  DWORD error = windowsCalls().open(where, DELETE, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtOpen,
                       kNtNonDirectoryFile | kNtOpenReparsePoint, file);
  if (error == 0) {
    error = ntDeleteOnClose(file);
    CloseHandle(file);
  }
  // The folder lost a name: it is flushed with the others (syncFolders).
  if (error == 0) {
    where.name.clear();
    bool known = false;
    for (const NtName& folder : group_->renamedIn) {
      known = known || (folder.folder == where.folder && folder.folderPath == where.folderPath);
    }
    if (!known) group_->renamedIn.push_back(std::move(where));
  }
  return error == 0 ? okStatus() : systemFailure(static_cast<int>(error));
}

PathKind WindowsFileSystem::standingFile(const char* path, StandingFile& facts) {
  facts = StandingFile{};
  if (path[0] == '\0') return facts.kind = PathKind::kAbsent;
  if (namesDosDevice(path)) return facts.kind = PathKind::kOther;
  return lookAtStanding(placeOf(path), facts);
}

PathKind WindowsFileSystem::pathKind(const char* path) {
  if (path[0] == '\0') return PathKind::kAbsent;
  if (namesDosDevice(path)) return PathKind::kOther;
  const NtName where = placeOf(path);
  NtEntry entry;
  DWORD error = windowsCalls().look(where, entry);
  if (error == ERROR_INVALID_NAME) {
    // A name no folder lists (wildcards, separators): nothing stands there.
    return PathKind::kAbsent;
  }
  if (error != 0) {
    // A path that cannot be looked at is not taken for absent: a file
    // there must not be replaced unasked.
    return missingError(error) ? PathKind::kAbsent : PathKind::kOther;
  }
  // The short alias of a file with another long name is not a file of that
  // name: the new return is refused when it is begun, with the reason.
  if (!shortNameOf(entry, where.name).empty()) return PathKind::kAbsent;
  return (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kOther : PathKind::kFile;
}

// The volume's serial number and the file's index, and the full path as
// Windows makes it (trailing periods and blanks gone), upper-cased as the
// file system compares names. A device is no file.
FileIdentity WindowsFileSystem::identify(const char* path) {
  FileIdentity identity;
  if (path[0] == '\0' || namesDosDevice(path)) return identity;
  const std::wstring wide = wideFromCp437(path);
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length > 0) {
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    if (length > 0 && length < full.size()) {
      full.resize(length);
      CharUpperBuffW(full.data(), length);
      identity.resolvedPath = cp437WithQuestionMarks(full.c_str());
    }
  }
  HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return identity;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(file, &information)) {
    identity.exists = true;
    identity.device = information.dwVolumeSerialNumber;
    identity.file = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  }
  CloseHandle(file);
  return identity;
}

FileIdentity WindowsFileSystem::identifyReport(const char* hostPath) { return identify(hostPath); }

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
    if (error != 0 && status.ok()) status = systemFailure(static_cast<int>(error));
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
    if (!windowsCalls().flushFileBuffers(file) && status.ok()) status = lastFailure();
  }
  // A failure is every waiting return's: none of them counts as flushed.
  if (status.ok()) group_->unflushed.clear();
  return status;
}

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
  // A folder opens too, so that it is told apart from a file the system
  // refuses to open. Shared for deletion: another run may rename its new
  // return over this one meanwhile, as this run may over another's.
  HANDLE file = INVALID_HANDLE_VALUE;
  if (DWORD error = windowsCalls().open(placeOf(path), GENERIC_READ, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           kNtOpen, kNtSequentialOnly, file);
      error != 0) {
    return systemFailure(static_cast<int>(error));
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
    Status status = lastFailure();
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
    return systemFailure(ERROR_ACCESS_DENIED);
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
  const NtName where = placeOf(newPath);
  if (Status refused = refuseShortName(where); !refused.ok()) return refused;
  if (hiddenStamp_.empty()) {
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(computer, &length)) length = 0;
    hiddenStamp_ = std::wstring(computer, length) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  }
  const std::string folder = folderOf(newPath);
  const std::wstring start = L"." + where.name + L"." + hiddenStamp_;
  for (int attempt = 0; attempt < 100; ++attempt) {
    NtName temporary = where;
    temporary.name = start + std::to_wstring(++temporaryCount_) + L".TMP";
    const std::wstring temporaryPath = wideFromCp437(folder.c_str()) + temporary.name;
    InterruptionsHeld held;
    // Created new, failing on any name already there, a link or a junction
    // among them, so nothing is opened, emptied or followed; no one else
    // may open it while it lives. It may be given its owner and access
    // list (WRITE_OWNER, WRITE_DAC), and be renamed or removed through its
    // handle (DELETE).
    HANDLE made = INVALID_HANDLE_VALUE;
    DWORD error = windowsCalls().open(temporary, GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER,
                         FILE_ATTRIBUTE_HIDDEN, 0, kNtCreate, kNtNonDirectoryFile | kNtOpenReparsePoint, made);
    // Where the owner may not be given, the owner stays the creator's and a
    // replacement that needs another owner is refused when it is made.
    if (error == ERROR_ACCESS_DENIED) {
      error = windowsCalls().open(temporary, GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, FILE_ATTRIBUTE_HIDDEN, 0, kNtCreate,
                     kNtNonDirectoryFile | kNtOpenReparsePoint, made);
    }
    if (error == 0 && !armTemporaryHandle(made)) {
      // No room to arm it: it is not kept.
      ntDeleteOnClose(made);
      CloseHandle(made);
      return systemFailure(ERROR_TOO_MANY_OPEN_FILES);
    }
    if (error == 0) {
      auto begun = std::make_unique<WindowsNewReturn>(made, temporaryPath, group_);
      begun->placeBy([this](const char* path) { return placeOf(path); });
      begun->temporaryAt(temporary);
      file = std::move(begun);
      return okStatus();
    }
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return systemFailure(static_cast<int>(error));
  }
  return systemFailure(ERROR_FILE_EXISTS);
}

Status WindowsFileSystem::findFirst(const char* pattern, char (&name)[kFileNameSize]) {
  matches_.clear();
  passedOver_.clear();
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
    if ((entry.dwFileAttributes & kNotOrdinary) != 0) {
      // Not a return.
    } else if (cp437FromWide(entry.cFileName, found)) {
      if (found.size() < kFileNameSize && fitsDosName(found.c_str()) && matchesDosPattern(fields, found.c_str())) {
        std::array<char, kFileNameSize>& match = matches_.emplace_back();
        match.fill('\0');
        std::memcpy(match.data(), found.c_str(), found.size());
      }
    } else if (const std::string spelt = cp437WithQuestionMarks(entry.cFileName); hasDosShape(spelt)) {
      // A DOS name but for a character code page 437 lacks: told. Such a
      // character matches only a wildcard of the pattern.
      std::string matched = spelt;
      for (char& c : matched) {
        if (c == '?') c = '\x7F';
      }
      if (matchesDosPattern(fields, matched.c_str())) passedOver_.push_back(spelt);
    }
    if (!windowsCalls().findNextFile(search, &entry)) {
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

namespace {

// The last part of a path, after its folder.
std::wstring lastPart(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/:");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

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
  if (name.empty() || name.find_first_of(L"*?") != std::wstring::npos) return systemFailure(ERROR_INVALID_NAME);
  HANDLE search = FindFirstFileW(path.c_str(), &entry);
  const bool stood = search != INVALID_HANDLE_VALUE;
  if (stood) {
    FindClose(search);
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return failure(StatusCode::kNotAFile);
    }
    // A file marked read-only is not written, whatever the file system
    // would allow (Wine's lets it be).
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return systemFailure(ERROR_ACCESS_DENIED);
  }
  HANDLE file = CreateFileW(path.c_str(), access | DELETE | FILE_READ_ATTRIBUTES, share | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    // Where removing it is not allowed, it is opened without that right.
    file = CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return lastFailure();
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

Status WindowsFileSystem::openLabelsOutput(const char* name, std::unique_ptr<OutputFile>& file) {
  file.reset();
  switch (labelsDeviceName(name)) {
    case LabelsDeviceName::kPrinter: return openPrinterOutput(file);
    case LabelsDeviceName::kDiscard: file = std::make_unique<DiscardedOutput>(); return okStatus();
    case LabelsDeviceName::kOther: return failure(StatusCode::kNotAFile);
    case LabelsDeviceName::kNone: break;
  }
  if (name[0] == '\0') return systemFailure(ERROR_FILE_NOT_FOUND);
  HANDLE output = INVALID_HANDLE_VALUE;
  if (Status opened = openOwnOutput(wideFromCp437(name), GENERIC_WRITE, FILE_SHARE_READ, output); !opened.ok()) {
    return opened;
  }
  // Emptied only now that it is known to be the file at that name.
  if (!SetEndOfFile(output)) {
    Status status = lastFailure();
    CloseHandle(output);
    return status;
  }
  file = std::make_unique<LabelsFile>(output);
  return okStatus();
}

Status WindowsFileSystem::openReport(const char* hostPath, std::unique_ptr<ReportFile>& file) {
  file.reset();
  if (hostPath[0] == '\0') return systemFailure(ERROR_FILE_NOT_FOUND);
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
