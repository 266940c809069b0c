// The system calls of the Windows host that its tests make fail, where the
// system itself cannot be made to (a listing that breaks off, a flush that
// fails, a printer that stops taking data). Each points at the system's own
// function; only a test sets another, and puts the system's back after.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <winspool.h>

#include "host/windows/windows_nt_files.h"

namespace rollfwd {

struct WindowsCalls {
  DWORD (*look)(const NtName& name, NtEntry& entry) = ntLook;
  DWORD (*open)(const NtName& name, ACCESS_MASK access, ULONG attributes, ULONG share, ULONG disposition,
                ULONG options, HANDLE& file) = ntOpen;
  BOOL(WINAPI* findNextFile)(HANDLE search, LPWIN32_FIND_DATAW entry) = FindNextFileW;
  BOOL(WINAPI* flushFileBuffers)(HANDLE file) = FlushFileBuffers;
  DWORD(WINAPI* getSecurityInfo)
  (HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted, PSID* owner, PSID* group, PACL* access,
   PACL* audit, PSECURITY_DESCRIPTOR* descriptor) = GetSecurityInfo;
  BOOL(WINAPI* writePrinter)(HANDLE printer, LPVOID data, DWORD n, LPDWORD written) = WritePrinter;
  BOOL(WINAPI* abortPrinter)(HANDLE printer) = AbortPrinter;
};

// The calls the host makes now.
WindowsCalls& windowsCalls();

}  // namespace rollfwd
