// How the program's paths land on Windows. They are Windows paths already
// (drive letters, backslashes, each drive with its own current folder), in
// code page 437; the calls take them in UTF-16. A path in a folder the run
// holds is reached relative to that folder's handle, so that the folder's
// being renamed from a server's side changes nothing of where the run reads
// and writes; any other path by its whole path, as the system resolves it
// at that moment. The short alias Windows gives a long name is never taken
// for a file of that name.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "host/file_system.h"
#include "host/status.h"
#include "host/windows/windows_nt_files.h"

namespace rollfwd {

// The folders held for the run and the place of each path.
class WindowsPaths {
 public:
  WindowsPaths() = default;
  // Closes the folders held.
  ~WindowsPaths();
  WindowsPaths(const WindowsPaths&) = delete;
  WindowsPaths& operator=(const WindowsPaths&) = delete;

  // Opens the folder for the rest of the run without sharing the right to
  // delete it: while the run lasts it can be neither renamed nor removed,
  // and so neither can a folder above it, so its path names it throughout.
  // Known by the path as the run spells it, with or without a separator at
  // its end.
  Status holdFolder(const char* path);
  // Where a path's file is: relative to the held folder its folder part
  // names, or by its whole path.
  NtName placeOf(const char* path) const;

 private:
  struct HeldFolder {
    std::string key;  // the folder's path as the run spells it, upper-cased
    HANDLE handle;
  };
  std::vector<HeldFolder> heldFolders_;
};

// The folder part of a path, with its separator ("C:\TAX\", "A:", "").
std::string folderOf(const char* path);
// The last part of a path, after its folder.
std::wstring lastPart(const std::wstring& path);

// Whether `entry`, the folder's entry found for the name `asked`, is that
// of a file with another long name: `asked` is its short alias.
bool isAliasOfAnother(const NtEntry& entry, const std::wstring& asked);
// A name that is the short alias of another file's long name is never that
// file: replacing it would replace another client's return. Refused
// (kExists, "it is the short name of MYRETURNFILE.R93") when `entry`, the
// folder's entry found for the name `asked`, has another long name.
Status refuseShortName(const NtEntry& entry, const std::wstring& asked);
// The same for whatever stands at `where`; nothing there is no refusal.
Status refuseShortName(const NtName& where);

// What stands at a name, found in its folder's listing: a short alias of
// another file is nothing of that name (kAbsent); a name that cannot be
// looked at is kOther.
PathKind kindAt(const NtName& where, NtEntry& entry);
// What stands at a name, as a question about it sees it: its kind, whether
// it may be written, and which file it is (its volume and file number). A
// short alias of another file is nothing of that name (kAbsent).
PathKind lookAtStanding(const NtName& where, StandingFile& facts);

// The volume's serial number and the file's index, and the full path as
// Windows makes it (trailing periods and blanks gone), upper-cased as the
// file system compares names. A device is no file.
FileIdentity identifyPath(const char* path);

// The drive of the working folder; drive C when it has none (a share).
int workingDrive();
// The drive's own current folder, as Windows keeps one for each drive.
// A folder that does not fit, or cannot be spelt in code page 437, is
// given by its short name; failing that, the working folder's drive
// gives "." (which names it all the same) and another drive its root.
void currentFolderOf(int drive, char (&path)[kCurrentDirectorySize]);

}  // namespace rollfwd
