// One new return being made on Windows: a private file beside the new
// return, under a hidden name of this process's own
// (.NAME.<computer>-<process>-<count>.TMP), created new (never a file, link
// or junction already there) and open for no one else from its creation
// until it has its name or is gone. Ctrl-C, Ctrl-Break and closing the
// console remove it. Its commit writes it whole, flushes it to the disk and
// gives it its name in one step: a rename when the name is free, made
// lasting when the run syncs its folders; over a return the user agreed to replace, the new file first takes
// that return's attributes, creation time, owner and access list. A return
// marked read-only is never replaced.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/file_system.h"
#include "host/status.h"
#include "host/windows/windows_nt_files.h"
#include "host/windows/windows_paths.h"

namespace rollfwd {

// What the new returns of a run share with the file system: those written
// for a group commit and not flushed yet, the folders that gained or lost a
// name since the last sync, and the hidden names' stamp and count.
struct NewReturnGroup {
  std::vector<HANDLE> unflushed;
  std::vector<NtName> renamedIn;
  std::vector<std::pair<std::string, Status>> leftBehind;  // temporary files not removed, and why
  std::wstring hiddenStamp;  // "<computer>-<process>-" in temporary names
  unsigned long temporaryCount = 0;

  // The folder of `where` is among renamedIn, once.
  void noteFolderChanged(const NtName& where);
};

class WindowsNewReturn : public NewReturn {
 public:
  // Begins the new return that is to be named `newPath`, its file placed as
  // `paths` places it; `paths` must outlive it. A device or the short alias
  // of another file is never a new return.
  static Status begin(const char* newPath, const WindowsPaths& paths, const std::shared_ptr<NewReturnGroup>& group,
                      std::unique_ptr<NewReturn>& file);
  // Removes the file when it was never committed.
  ~WindowsNewReturn() override;
  WindowsNewReturn(const WindowsNewReturn&) = delete;
  WindowsNewReturn& operator=(const WindowsNewReturn&) = delete;

  // Without `replace` a name found taken leaves the file written, to be
  // committed again once the user was asked; with it, whatever stands at the
  // name is replaced (a link as itself: its target is never reached).
  Status commit(const char* newPath, const uint8_t* data, size_t n, bool replace) override;
  // The replacement of what the question saw: refused, and kept to be
  // committed again, where something else stands there now.
  Status commitOver(const char* newPath, const uint8_t* data, size_t n, const StandingFile& asked) override;
  // Written now, made durable with the others of its group
  // (WindowsFileSystem::makeWrittenDurable), named after that.
  bool joinsGroupCommit() override { return true; }
  Status write(const uint8_t* data, size_t n) override;
  // Removed through its handle, never by a name that another could have
  // taken meanwhile; one that cannot be removed is told by the run after
  // this return (WindowsFileSystem::leftBehind).
  Status discard() override;

 private:
  WindowsNewReturn(HANDLE file, std::wstring temporaryPath, NtName temporaryName, const WindowsPaths& paths,
                   std::shared_ptr<NewReturnGroup> group);

  // Whether makeWrittenDurable flushed it: it is no longer among the
  // group's unflushed files.
  bool flushedWithGroup() const;
  void forgetUnflushed();
  Status setAttributes(DWORD attributes, const FILE_BASIC_INFO* standing);
  Status takeName(bool replace);
  Status replaceReturn();

  HANDLE file_;
  std::wstring temporaryPath_;
  NtName temporaryName_;  // to see that a removal removed it
  const WindowsPaths* paths_;
  std::shared_ptr<NewReturnGroup> group_;
  NtName where_;
  bool joinedGroup_ = false;
  bool written_ = false;
  bool done_ = false;
};

}  // namespace rollfwd
