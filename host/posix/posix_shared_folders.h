// Links and files in shared folders, the folders that everyone may write in
// and only owners may remove from (sticky and world-writable, as /tmp or an
// office's common folder). The program applies Linux's own rule for them
// itself, whatever the host's protected_symlinks and protected_regular say:
// a link there is followed only when the user or the folder's owner owns
// it, and a file there owned by neither is not opened to be written, read
// as the control file or run. Another user can plant both in such a folder;
// neither can she change a link or file that the rule lets through.
#pragma once

#include <sys/stat.h>

#include <string>

namespace rollfwd {

// Sticky, and writable by everyone.
bool isSharedFolder(const struct stat& folder);

// Whether the link `link`, standing in `folder`, may be followed: always
// outside a shared folder, and in one only when the link's owner is the
// process's effective user or the folder's owner.
bool mayFollowLinkIn(const struct stat& folder, const struct stat& link);

// Whether the existing file `file`, standing in `folder`, may be opened to
// be written, read as the control file or run: by the same owners.
bool mayUseFileIn(const struct stat& folder, const struct stat& file);

// 0, or EACCES when the file open at `fd` (`st`, from fstat) stands in a
// shared folder and is neither the user's nor the folder owner's. The
// folder is the one the file was reached in, after every link; without
// /proc, the one its entry stands in: `name` in the folder open as `folder`
// (or AT_FDCWD).
int refuseForeignFileOpen(int fd, const struct stat& st, int folder, const char* name);

// The folder that the entry `name` of the folder open as `folder` (or
// AT_FDCWD) stands in: 0, or the host's reason.
int statFolderOf(int folder, const char* name, struct stat& st);

// Every symbolic link that the host path `path` (relative to the working
// folder unless it starts with '/') follows, in any component and in the
// links' own targets, checked by mayFollowLinkIn: 0, EACCES for a link the
// rule does not let through, ELOOP for too many links. A component that
// does not exist ends the check with 0: nothing there can be followed.
int checkLinksOnPath(const std::string& path);

}  // namespace rollfwd
