#include "host/windows/windows_nt_files.h"

#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace rollfwd {
namespace {

// The native calls, found in ntdll.dll (always loaded) at first use, so
// that no import library of it is needed.
using CreateFileCall = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                    ULONG, ULONG, ULONG, PVOID, ULONG);
using SetInformationCall = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using QueryDirectoryCall = LONG(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG, BOOLEAN,
                                        PUNICODE_STRING, BOOLEAN);
using StatusToErrorCall = ULONG(NTAPI*)(LONG);

struct NativeCalls {
  CreateFileCall createFile = nullptr;
  SetInformationCall setInformation = nullptr;
  QueryDirectoryCall queryDirectory = nullptr;
  StatusToErrorCall statusToError = nullptr;
};

template <typename Call>
Call nativeCall(HMODULE ntdll, const char* name) {
  // The documented way to reach an export: its address as the type it has.
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

const NativeCalls& native() {
  static const NativeCalls calls = [] {
    NativeCalls found;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return found;
    found.createFile = nativeCall<CreateFileCall>(ntdll, "NtCreateFile");
    found.setInformation = nativeCall<SetInformationCall>(ntdll, "NtSetInformationFile");
    found.queryDirectory = nativeCall<QueryDirectoryCall>(ntdll, "NtQueryDirectoryFile");
    found.statusToError = nativeCall<StatusToErrorCall>(ntdll, "RtlNtStatusToDosError");
    return found;
  }();
  return calls;
}

DWORD errorOf(LONG status) {
  if (status >= 0) return 0;
  const DWORD error = native().statusToError != nullptr ? native().statusToError(status) : ERROR_GEN_FAILURE;
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

constexpr ULONG kObjectCaseInsensitive = 0x40;
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileRenameInformationEx = 65;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);
constexpr LONG kStatusInvalidInfoClass = static_cast<LONG>(0xC0000003);
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
constexpr LONG kStatusNotSupported = static_cast<LONG>(0xC00000BB);
constexpr ULONG kFileDispositionInformation = 13;
constexpr ULONG kFileBothDirectoryInformation = 3;
constexpr LONG kStatusNoSuchFile = static_cast<LONG>(0xC000000F);
constexpr LONG kStatusNoMoreFiles = static_cast<LONG>(0x80000006);

struct BothDirectoryEntry {
  ULONG nextEntryOffset;
  ULONG fileIndex;
  LARGE_INTEGER creationTime;
  LARGE_INTEGER lastAccessTime;
  LARGE_INTEGER lastWriteTime;
  LARGE_INTEGER changeTime;
  LARGE_INTEGER endOfFile;
  LARGE_INTEGER allocationSize;
  ULONG fileAttributes;
  ULONG fileNameLength;
  ULONG eaSize;
  CCHAR shortNameLength;
  WCHAR shortName[12];
  WCHAR fileName[1];
};

struct RenameHeader {
  BOOLEAN replaceIfExists;
  HANDLE rootDirectory;
  ULONG fileNameLength;
};

UNICODE_STRING counted(const std::wstring& text) {
  UNICODE_STRING string;
  string.Buffer = const_cast<PWSTR>(text.c_str());
  string.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  string.MaximumLength = string.Length;
  return string;
}

// The name as the native calls take it: relative to the held folder, or
// the whole native path.
std::wstring objectName(const NtName& name) {
  if (name.folder != nullptr) return name.name;
  std::wstring whole = name.folderPath;
  if (!name.name.empty()) {
    if (whole.empty() || whole.back() != L'\\') whole += L'\\';
    whole += name.name;
  }
  return whole;
}

DWORD openObject(HANDLE root, const std::wstring& path, ACCESS_MASK access, ULONG attributes, ULONG share,
                 ULONG disposition, ULONG options, HANDLE& file) {
  file = INVALID_HANDLE_VALUE;
  if (native().createFile == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  // The native limit of a name: 32767 characters.
  if (path.size() > 32767) return ERROR_FILENAME_EXCED_RANGE;
  UNICODE_STRING string = counted(path);
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &string, kObjectCaseInsensitive, root, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE opened = nullptr;
  LONG status = native().createFile(&opened, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
                                    disposition, options | kNtSynchronousIo, nullptr, 0);
  if (status < 0) return errorOf(status);
  file = opened;
  return 0;
}

}  // namespace

bool sameNameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

DWORD ntOpen(const NtName& name, ACCESS_MASK access, ULONG attributes, ULONG share, ULONG disposition,
             ULONG options, HANDLE& file) {
  return openObject(name.folder, objectName(name), access, attributes, share, disposition, options, file);
}

DWORD ntRename(HANDLE file, const NtName& to, bool replace) {
  if (native().setInformation == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  const std::wstring target = objectName(to);
  std::vector<unsigned char> room(sizeof(RenameHeader) + (target.size() + 1) * sizeof(wchar_t) + 16, 0);
  // The name follows the header at the alignment of a wide character.
  const size_t nameAt = offsetof(FILE_RENAME_INFO, FileName);
  auto rename = [&](ULONG flags, ULONG infoClass) {
    std::fill(room.begin(), room.end(), 0);
    RenameHeader header{0, to.folder, static_cast<ULONG>(target.size() * sizeof(wchar_t))};
    std::memcpy(room.data(), &header, sizeof header);
    // The first field: a BOOLEAN for the plain rename, flags for the newer
    // one, both at the start.
    std::memcpy(room.data(), &flags, infoClass == kFileRenameInformation ? sizeof(BOOLEAN) : sizeof flags);
    std::memcpy(room.data() + nameAt, target.c_str(), target.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io;
    return native().setInformation(file, &io, room.data(), static_cast<ULONG>(room.size()), infoClass);
  };
  // With POSIX semantics a file that another run holds open (reading it,
  // shared for deletion) is replaced all the same, as on POSIX; systems
  // without the newer rename do the plain one.
  LONG status = rename((replace ? kRenameReplaceIfExists : 0) | kRenamePosixSemantics, kFileRenameInformationEx);
  if (status == kStatusInvalidInfoClass || status == kStatusNotImplemented || status == kStatusInvalidParameter ||
      status == kStatusNotSupported) {
    status = rename(replace ? 1 : 0, kFileRenameInformation);
  }
  return errorOf(status);
}

DWORD ntLook(const NtName& name, NtEntry& entry) {
  entry = NtEntry{};
  if (native().queryDirectory == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  if (name.name.empty() || name.name.find_first_of(L"*?<>\"\\/:") != std::wstring::npos) {
    return ERROR_INVALID_NAME;
  }
  // A listing of its own: the pattern of a listing is fixed by its first
  // query, so the held handle is opened again (an empty name relative to it).
  HANDLE folder = INVALID_HANDLE_VALUE;
  DWORD error = openObject(name.folder, name.folder != nullptr ? std::wstring() : name.folderPath,
                           FILE_LIST_DIRECTORY, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtOpen,
                           kNtDirectoryFile, folder);
  if (error != 0) return error;
  std::vector<unsigned char> room(sizeof(BothDirectoryEntry) + 520 * sizeof(wchar_t));
  UNICODE_STRING pattern = counted(name.name);
  IO_STATUS_BLOCK io;
  LONG status = native().queryDirectory(folder, nullptr, nullptr, nullptr, &io, room.data(),
                                        static_cast<ULONG>(room.size()), kFileBothDirectoryInformation, TRUE,
                                        &pattern, TRUE);
  CloseHandle(folder);
  if (status == kStatusNoSuchFile || status == kStatusNoMoreFiles) return ERROR_FILE_NOT_FOUND;
  if (status < 0) return errorOf(status);
  const auto* found = reinterpret_cast<const BothDirectoryEntry*>(room.data());
  entry.longName.assign(found->fileName, found->fileNameLength / sizeof(wchar_t));
  entry.attributes = found->fileAttributes;
  return 0;
}

DWORD ntDeleteOnClose(HANDLE file) {
  if (native().setInformation == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  BOOLEAN deleteFile = TRUE;
  IO_STATUS_BLOCK io;
  return errorOf(native().setInformation(file, &io, &deleteFile, sizeof deleteFile, kFileDispositionInformation));
}

DWORD writeWhole(HANDLE file, const uint8_t* data, size_t n) {
  while (n > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) {
      const DWORD error = GetLastError();
      return error != 0 ? error : ERROR_WRITE_FAULT;
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    n -= written;
  }
  return 0;
}

}  // namespace rollfwd
