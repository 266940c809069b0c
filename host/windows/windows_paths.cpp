#include "host/windows/windows_paths.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/dos_names.h"
#include "host/native_host.h"
#include "host/windows/windows_calls.h"
#include "host/windows/windows_error.h"
#include "host/windows/windows_text.h"

namespace rollfwd {
namespace {

// The name a path's last part stands for when it is the short alias of a
// file with another long name ("MYRETURNFILE.R93"), or empty.
std::string shortNameOf(const NtEntry& entry, const std::wstring& asked) {
  if (!isAliasOfAnother(entry, asked)) return std::string();
  std::string longName = cp437WithQuestionMarks(entry.longName.c_str());
  for (char& c : longName) c = upperAscii(c);
  return longName;
}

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

// The C runtime takes the bytes as they are.
std::string hostPathOf(const std::string& path) { return path; }

// The folder part of a path, with its separator ("C:\TAX\", "A:", "").
std::string folderOf(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  return std::string(path, static_cast<size_t>(name - path));
}

std::wstring lastPart(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/:");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

bool isAliasOfAnother(const NtEntry& entry, const std::wstring& asked) {
  return !entry.longName.empty() && !sameNameIgnoringCase(entry.longName, asked);
}

Status refuseShortName(const NtEntry& entry, const std::wstring& asked) {
  const std::string longName = shortNameOf(entry, asked);
  if (longName.empty()) return okStatus();
  return hostFailure(StatusCode::kExists, "it is the short name of " + longName);
}

Status refuseShortName(const NtName& where) {
  NtEntry entry;
  if (windowsCalls().look(where, entry) != 0) return okStatus();
  return refuseShortName(entry, where.name);
}

PathKind kindAt(const NtName& where, NtEntry& entry) {
  DWORD error = windowsCalls().look(where, entry);
  // A name no folder lists (wildcards, separators) is missing too.
  if (error != 0 && isMissingError(error)) return PathKind::kAbsent;
  // A path that cannot be looked at is not taken for absent: a file
  // there must not be replaced unasked.
  if (error != 0) return PathKind::kOther;
  if (isAliasOfAnother(entry, where.name)) return PathKind::kAbsent;
  return (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kOther : PathKind::kFile;
}

PathKind lookAtStanding(const NtName& where, StandingFile& facts) {
  facts = StandingFile{};
  NtEntry entry;
  facts.kind = kindAt(where, entry);
  if (facts.kind != PathKind::kFile) return facts.kind;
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

WindowsPaths::~WindowsPaths() {
  for (const HeldFolder& folder : heldFolders_) CloseHandle(folder.handle);
}

NtName WindowsPaths::placeOf(const char* path) const {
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

Status WindowsPaths::holdFolder(const char* path) {
  if (path[0] == '\0' || namesDosDevice(path)) return failure(StatusCode::kNotFound);
  if (isUnspeltFolder(path)) return hostFailure(StatusCode::kNotFound, kUnspeltFolderReason);
  const std::wstring wide = wideFromCp437(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A drive without a medium, or no such drive, is a folder that is not
    // there, as any other.
    DWORD error = GetLastError();
    return isMissingError(error) ? failure(StatusCode::kNotFound) : windowsError(error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(StatusCode::kNotFound);
  HANDLE folder = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
  if (folder == INVALID_HANDLE_VALUE) return lastWindowsError();
  // Known by the path as the run spells it; a path ending in a separator
  // is the same folder.
  std::string key = folderKey(path);
  heldFolders_.push_back(HeldFolder{std::move(key), folder});
  return okStatus();
}

FileIdentity identifyPath(const char* path) {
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

int workingDrive() {
  wchar_t folder[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
  if (length >= 2 && length < MAX_PATH && folder[1] == L':') {
    wchar_t letter = folder[0];
    if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
    if (letter >= L'A' && letter <= L'Z') return letter - L'A' + 1;
  }
  return 3;
}

void currentFolderOf(int drive, char (&path)[kCurrentDirectorySize]) {
  const char letter = static_cast<char>('A' + (drive >= 1 && drive <= 26 ? drive - 1 : 2));
  const bool onWorkingDrive = drive == workingDrive();
  // What stands when nothing better is known: the root, or for the drive
  // of the working folder "." (the working folder on a share included).
  std::vector<wchar_t> working(MAX_PATH);
  DWORD workingLength = GetCurrentDirectoryW(static_cast<DWORD>(working.size()), working.data());
  if (workingLength >= working.size()) {
    working.resize(workingLength + 1);
    workingLength = GetCurrentDirectoryW(static_cast<DWORD>(working.size()), working.data());
  }
  const bool workingOnDrive = workingLength >= 2 && workingLength < working.size() && working[1] == L':';
  if (onWorkingDrive) {
    std::strcpy(path, ".");
  } else {
    path[0] = letter;
    std::strcpy(path + 1, ":\\");
  }
  if (onWorkingDrive && !workingOnDrive) return;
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

}  // namespace rollfwd
