// Files named relative to a folder handle, through the system's native
// calls: a folder held open at the start of a run is reached by its handle,
// so that renaming it (from the server's side of a share, where no Windows
// sharing mode stops it) changes nothing of where the run reads and writes.
// A name outside a held folder is reached by its whole path. The results are
// the system's error numbers (as GetLastError gives them), 0 for success.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace rollfwd {

// Where a name is: in the folder `folder` (a handle held open) or, when that
// is null, in the folder of the whole native path `folderPath` ("\??\C:\TAX").
struct NtName {
  HANDLE folder = nullptr;
  std::wstring folderPath;
  std::wstring name;  // the last part of the path alone
};

// What the folder's listing says of a name: the entry's own (long) name and
// its attributes.
struct NtEntry {
  std::wstring longName;
  DWORD attributes = 0;
};

// NtCreateFile with the name's folder as its root. `disposition` and
// `options` are the native ones (kNtOpen..., kNt...File).
DWORD ntOpen(const NtName& name, ACCESS_MASK access, ULONG attributes, ULONG share, ULONG disposition,
             ULONG options, HANDLE& file);
// Gives the open file `file` the name `to`, in one step; an existing file at
// `to` is replaced only with `replace` (a link there is replaced as itself).
DWORD ntRename(HANDLE file, const NtName& to, bool replace);
// The folder's entry for the name (no wildcards), found in its listing, so
// that a short alias is told from a name of its own. ERROR_FILE_NOT_FOUND
// when there is none.
DWORD ntLook(const NtName& name, NtEntry& entry);
// Marks the open file for deletion when its last handle closes.
DWORD ntDeleteOnClose(HANDLE file);
// Writes all `n` bytes at the file's position, in as many writes as it
// takes (WriteFile's own, not a native call).
DWORD writeWhole(HANDLE file, const uint8_t* data, size_t n);

// Native dispositions and options.
constexpr ULONG kNtOpen = 1;    // FILE_OPEN
constexpr ULONG kNtCreate = 2;  // FILE_CREATE
constexpr ULONG kNtDirectoryFile = 0x1;
constexpr ULONG kNtSequentialOnly = 0x4;
constexpr ULONG kNtSynchronousIo = 0x20;
constexpr ULONG kNtNonDirectoryFile = 0x40;
constexpr ULONG kNtOpenReparsePoint = 0x200000;

// Whether two names are one name but for letter case.
bool sameNameIgnoringCase(const std::wstring& a, const std::wstring& b);

}  // namespace rollfwd
