#include "host/windows/windows_new_return.h"

#include <algorithm>
#include <cstring>

#include <aclapi.h>

#include "host/dos_names.h"
#include "host/windows/windows_calls.h"
#include "host/windows/windows_error.h"
#include "host/windows/windows_interruption.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

// The security descriptor's owner and access list of the file standing at
// a name, put on the replacement where they differ from its own. A failure
// when they cannot be read or set: the return is then not replaced, rather
// than replaced by one that others may read or that another owns.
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
  return error == 0 ? okStatus() : windowsError(error);
}

}  // namespace

void NewReturnGroup::noteFolderChanged(const NtName& where) {
  for (const NtName& folder : renamedIn) {
    if (folder.folder == where.folder && folder.folderPath == where.folderPath) return;
  }
  NtName folder = where;
  folder.name.clear();
  renamedIn.push_back(std::move(folder));
}

Status WindowsNewReturn::begin(const char* newPath, const WindowsPaths& paths,
                               const std::shared_ptr<NewReturnGroup>& group, std::unique_ptr<NewReturn>& file) {
  file.reset();
  // A device is never a return, new or old.
  if (newPath[0] == '\0' || namesDosDevice(newPath)) return failure(StatusCode::kNotAFile);
  const NtName where = paths.placeOf(newPath);
  if (Status refused = refuseShortName(where); !refused.ok()) return refused;
  if (group->hiddenStamp.empty()) {
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(computer, &length)) length = 0;
    group->hiddenStamp = std::wstring(computer, length) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  }
  const std::string folder = folderOf(newPath);
  const std::wstring start = L"." + where.name + L"." + group->hiddenStamp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    NtName temporary = where;
    temporary.name = start + std::to_wstring(++group->temporaryCount) + L".TMP";
    std::wstring temporaryPath = wideFromCp437(folder.c_str()) + temporary.name;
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
      return windowsError(ERROR_TOO_MANY_OPEN_FILES);
    }
    if (error == 0) {
      file.reset(new WindowsNewReturn(made, std::move(temporaryPath), std::move(temporary), paths, group));
      return okStatus();
    }
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return windowsError(error);
  }
  return windowsError(ERROR_FILE_EXISTS);
}

WindowsNewReturn::WindowsNewReturn(HANDLE file, std::wstring temporaryPath, NtName temporaryName,
                                   const WindowsPaths& paths, std::shared_ptr<NewReturnGroup> group)
    : file_(file),
      temporaryPath_(std::move(temporaryPath)),
      temporaryName_(std::move(temporaryName)),
      paths_(&paths),
      group_(std::move(group)) {}

WindowsNewReturn::~WindowsNewReturn() {
  if (!done_) discard();
}

Status WindowsNewReturn::commitOver(const char* newPath, const uint8_t* data, size_t n, const StandingFile& asked) {
  if (done_) return windowsError(ERROR_INVALID_HANDLE);
  StandingFile now;
  switch (lookAtStanding(paths_->placeOf(newPath), now)) {
    case PathKind::kAbsent: return commit(newPath, data, n, true);
    case PathKind::kOther: return failure(StatusCode::kNotAFile);
    case PathKind::kFile: break;
  }
  const bool known = asked.identity != 0 && now.identity != 0;
  if (known && (asked.identity != now.identity || asked.device != now.device)) return failure(StatusCode::kExists);
  if (!now.writable) return windowsError(ERROR_ACCESS_DENIED);
  return commit(newPath, data, n, true);
}

Status WindowsNewReturn::write(const uint8_t* data, size_t n) {
  if (done_ || written_) return windowsError(ERROR_INVALID_HANDLE);
  if (DWORD error = writeWhole(file_, data, n); error != 0) {
    discard();
    return windowsError(error);
  }
  written_ = true;
  joinedGroup_ = true;
  group_->unflushed.push_back(file_);
  return okStatus();
}

Status WindowsNewReturn::commit(const char* newPath, const uint8_t* data, size_t n, bool replace) {
  if (done_) return windowsError(ERROR_INVALID_HANDLE);
  if (namesDosDevice(newPath)) {
    discard();
    return failure(StatusCode::kNotAFile);
  }
  // Written once, whole and on the disk, before any name is taken: a
  // name found taken leaves it written, to be committed again. One that
  // a group's durability has not reached yet is flushed on its own.
  Status written = okStatus();
  if (!written_) {
    if (DWORD error = writeWhole(file_, data, n); error != 0) written = windowsError(error);
  }
  written_ = true;
  if (written.ok() && (!flushedWithGroup() && !windowsCalls().flushFileBuffers(file_))) written = lastWindowsError();
  forgetUnflushed();
  if (!written.ok()) {
    discard();
    return written;
  }
  where_ = paths_->placeOf(newPath);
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

Status WindowsNewReturn::discard() {
  if (done_) return okStatus();
  done_ = true;
  InterruptionsHeld held;
  // Marked through the handle, so the file goes when it closes, wherever
  // its folder is by then.
  Status status = okStatus();
  forgetUnflushed();
  if (file_ != INVALID_HANDLE_VALUE) {
    if (DWORD error = ntDeleteOnClose(file_); error != 0) status = windowsError(error);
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

bool WindowsNewReturn::flushedWithGroup() const {
  return written_ && std::find(group_->unflushed.begin(), group_->unflushed.end(), file_) == group_->unflushed.end() &&
         joinedGroup_;
}

void WindowsNewReturn::forgetUnflushed() {
  auto at = std::find(group_->unflushed.begin(), group_->unflushed.end(), file_);
  if (at != group_->unflushed.end()) group_->unflushed.erase(at);
}

// The attributes the return will have: those of the return it replaces,
// or an ordinary archived file's; the temporary file's hidden mark goes.
Status WindowsNewReturn::setAttributes(DWORD attributes, const FILE_BASIC_INFO* standing) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(file_, FileBasicInfo, &basic, sizeof basic)) return lastWindowsError();
  basic.FileAttributes = attributes;
  if (standing != nullptr) basic.CreationTime = standing->CreationTime;
  if (!SetFileInformationByHandle(file_, FileBasicInfo, &basic, sizeof basic)) return lastWindowsError();
  return okStatus();
}

// The rename of the open file; without `replace` it fails on a name that
// is taken, a short alias of another file's name included.
Status WindowsNewReturn::takeName(bool replace) {
  if (!replace) {
    if (Status attributes = setAttributes(FILE_ATTRIBUTE_ARCHIVE, nullptr); !attributes.ok()) return attributes;
  }
  DWORD error = ntRename(file_, where_, replace);
  if (error == 0) {
    // The folder is flushed once for all its new names (syncFolders).
    group_->noteFolderChanged(where_);
    return okStatus();
  }
  return windowsError(error);
}

// The rename over the return the user agreed to replace: the new file
// takes that return's attributes, creation time, owner and access list
// first, and then its name, which replaces whatever stands there (a link
// as itself: its target is never reached).
Status WindowsNewReturn::replaceReturn() {
  NtEntry entry;
  DWORD looked = windowsCalls().look(where_, entry);
  // Gone since it was asked about: the name is free again.
  if (looked == ERROR_FILE_NOT_FOUND) return takeName(false);
  if (looked != 0) return windowsError(looked);
  if (Status refused = refuseShortName(entry, where_.name); !refused.ok()) return refused;
  if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return failure(StatusCode::kNotAFile);
  // Read-only is read-only, as on DOS: the return is not replaced.
  if ((entry.attributes & FILE_ATTRIBUTE_READONLY) != 0) return windowsError(ERROR_ACCESS_DENIED);
  HANDLE standing = INVALID_HANDLE_VALUE;
  DWORD error = windowsCalls().open(where_, READ_CONTROL | FILE_READ_ATTRIBUTES, 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtOpen,
                       kNtNonDirectoryFile | kNtOpenReparsePoint, standing);
  if (error == ERROR_FILE_NOT_FOUND) return takeName(false);
  if (error != 0) return windowsError(error);
  FILE_BASIC_INFO basic;
  Status status = GetFileInformationByHandleEx(standing, FileBasicInfo, &basic, sizeof basic) ? okStatus()
                                                                                               : lastWindowsError();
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

}  // namespace rollfwd
