/*
 * Gives a program that speaks DOS paths and names stdio-buffered files, directory searches and a
 * printer on a POSIX host. A path goes through mapDosPath and, if that spelling is missing,
 * through resolver_, which finds the name in another letter case; the resulting stream is put in a
 * slot whose index is the handle. Searches keep one sorted batch of names and one position, so a
 * new findFirst ends the search before it. Printer output is a pipe to an lp process: a failure
 * may show only at close, which waits for lp, and lastFailureReason then tells why.
 */
#include "host/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/dos_names.h"

extern char** environ;

namespace rollfwd {
namespace {

// Large enough that a return file is read and written in one or two calls.
constexpr size_t kStreamBufferSize = 64 * 1024;
// Matches whose reading starts ahead of their turn: two hide the disk's
// latency behind the conversion of the one before.
constexpr size_t kFilesReadAhead = 2;
// Matches a search keeps at once; a folder with more is read once more for
// every batch of this many.
constexpr size_t kMatchesKept = 1024;

// The order of the search: by upper-cased name, a name before the longer
// ones it begins, and names equal but for case in byte order.
bool upperLess(const char* a, const char* b) {
  // "AB" comes before "ABC" because the loop stops at index 2 with only the first name at its end.
  // The final strcmp puts "A.TXT" before "a.txt"; without that tie-break the two would count as
  // equal, and a search resuming after one of them would skip the other.
  size_t i = 0;
  for (; a[i] != '\0' && b[i] != '\0'; ++i) {
    unsigned char x = static_cast<unsigned char>(upperAscii(a[i]));
    unsigned char y = static_cast<unsigned char>(upperAscii(b[i]));
    if (x != y) return x < y;
  }
  if (a[i] != '\0' || b[i] != '\0') return a[i] == '\0';
  return std::strcmp(a, b) < 0;
}

// ENOTDIR counts too, since a directory part in the wrong case may name a plain file. Any other
// error, such as a refused permission, means the entry was found, so no other spelling is tried.
bool missingEntry(int error) { return error == ENOENT || error == ENOTDIR; }

// `device` must be in upper case, as only `name` is converted. "lpt1" and "LPT1:" match "LPT1",
// while "LPT10" and "LPT1.TXT" do not. A shorter name stops at its own terminator, which differs
// from the device's character, so nothing past it is read.
bool isNamed(const char* name, const char* device) {
  size_t length = std::strlen(device);
  for (size_t i = 0; i < length; ++i) {
    if (upperAscii(name[i]) != device[i]) return false;
  }
  return name[length] == '\0' || (name[length] == ':' && name[length + 1] == '\0');
}

// Runs `operation` with SIGPIPE held back, so that a spooler that quit makes
// writing fail with EPIPE instead of ending the program; a SIGPIPE raised
// meanwhile is taken off again.
template <typename Operation>
bool withoutBrokenPipeSignal(Operation operation) {
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigprocmask(SIG_BLOCK, &pipeSignal, &previous);
  sigpending(&pending);
  // A SIGPIPE that was already waiting belongs to someone else and must still arrive, so the
  // signal is taken off only when none was pending before.
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  bool result = operation();
  if (!wasPending) {
    struct timespec noWait = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
    }
  }
  // Restored only after the pending signal has been taken off; the other way round, it would be
  // delivered here.
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

// The first line of what the spooler wrote to its standard error, trimmed.
std::string firstLine(FILE* stream) {
  std::string line;
  // lp wrote through a duplicate of this descriptor and so moved the shared file offset; without
  // the seek, reading would start after its message.
  if (stream == nullptr || std::fseek(stream, 0, SEEK_SET) != 0) return line;
  for (int c = std::fgetc(stream); c != EOF && c != '\n'; c = std::fgetc(stream)) line.push_back(static_cast<char>(c));
  size_t start = line.find_first_not_of(" \t\r");
  size_t end = line.find_last_not_of(" \t\r");
  return start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
}

}  // namespace

// Closing through close() writes out buffered data and, for a printer, waits for lp to end.
PosixFileSystem::~PosixFileSystem() {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].stream != nullptr) close(static_cast<FileHandle>(i));
  }
}

// The one check of handles for the methods below: null for a number out of range or a slot already
// closed. adopt() gives out the lowest free slot again, so a handle kept after its close may come
// to mean another file.
PosixFileSystem::Slot* PosixFileSystem::slot(FileHandle file) {
  if (file < 0 || static_cast<size_t>(file) >= slots_.size() || slots_[file].stream == nullptr) return nullptr;
  return &slots_[file];
}

// Takes over `descriptor`: it ends up in a slot or closed, so callers must not close it after a
// failure. "w" does not empty the file here, as fdopen never truncates.
FileHandle PosixFileSystem::attach(int descriptor, int access) {
  FILE* stream = ::fdopen(descriptor, access == O_RDONLY ? "r" : (access == O_WRONLY ? "w" : "r+"));
  if (stream == nullptr) {
    ::close(descriptor);
    return kNoFile;
  }
  return adopt(stream);
}

// Takes over `stream` and closes it when every slot is in use. The buffer belongs to the slot and
// is reused by later files; it has to outlive the stream, because fclose still writes from it.
// setvbuf must come before the first read or write.
FileHandle PosixFileSystem::adopt(FILE* stream) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.stream != nullptr) continue;
    s.stream = stream;
    if (!s.buffer) s.buffer = std::make_unique<char[]>(kStreamBufferSize);
    std::setvbuf(stream, s.buffer.get(), _IOFBF, kStreamBufferSize);
    // One thread uses each stream: no locking per call.
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
    s.last = LastOperation::kNone;
    s.printer = false;
    s.spoolerProcess = -1;
    s.spoolerErrors = nullptr;
    return static_cast<FileHandle>(i);
  }
  std::fclose(stream);
  return kNoFile;
}

FileHandle PosixFileSystem::open(const char* path, OpenMode mode) {
  std::string host, resolved;
  if (!mapDosPath(path, host) || host.empty()) return kNoFile;
  if (mode == OpenMode::kCreateUpdate) return create(host);
  // The "e" sets close-on-exec, so that a spawned lp does not inherit open files.
  const char* streamMode = mode == OpenMode::kReadText ? "re" : "r+e";
  // The exact spelling first (or the directory found for it before): it
  // needs no directory scan.
  FILE* stream = std::fopen(resolver_.knownDirectory(host, resolved) ? resolved.c_str() : host.c_str(), streamMode);
  if (stream == nullptr) {
    if (!missingEntry(errno) || !resolver_.resolveExisting(host, resolved)) return kNoFile;
    stream = std::fopen(resolved.c_str(), streamMode);
    if (stream == nullptr) return kNoFile;
  }
  struct stat st;
  // Opening a directory for reading succeeds on Linux, so it has to be turned away here.
  bool usable = ::fstat(::fileno(stream), &st) == 0 && !S_ISDIR(st.st_mode);
  // No write permission for anyone makes a file read-only, for root as well.
  if (usable && mode == OpenMode::kReadUpdate && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) usable = false;
  if (!usable) {
    std::fclose(stream);
    return kNoFile;
  }
  return adopt(stream);
}

FileHandle PosixFileSystem::create(const std::string& host) {
  // Whether the file exists in any letter case is known from the listing of
  // its directory, so that an existing file is emptied, not joined by another.
  std::string resolved;
  if (!resolver_.resolveForCreate(host, resolved)) return kNoFile;
  // With "x" the file is made only if it does not exist, which tells a new file, to be noted in
  // the resolver, from one already there.
  FILE* stream = std::fopen(resolved.c_str(), "w+xe");
  if (stream != nullptr) {
    resolver_.noteAdded(resolved);
    return adopt(stream);
  }
  if (errno != EEXIST) return kNoFile;
  // Opened without O_TRUNC, so that a read-only file or a directory is refused before anything is
  // lost. The emptying comes below, and only for a regular file that has contents.
  int fd = ::open(resolved.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return kNoFile;
  struct stat st;
  bool usable = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  if (usable && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) usable = false;
  if (!usable) {
    ::close(fd);
    return kNoFile;
  }
  return attach(fd, O_RDWR);
}

// C requires a positioning call between reading and writing on an update stream. The seek by 0
// meets that without moving the position, and is left out while the operation stays the same.
void PosixFileSystem::switchTo(Slot& s, LastOperation operation) {
  if (s.last != LastOperation::kNone && s.last != operation) std::fseek(s.stream, 0, SEEK_CUR);
  s.last = operation;
}

// A short count means the end of the file; an error gives -1 even if some bytes arrived. Clearing
// the stream's flags lets a later read try again, for instance after the file has grown.
long PosixFileSystem::read(FileHandle file, uint8_t* data, size_t n) {
  Slot* s = slot(file);
  if (s == nullptr) return -1;
  switchTo(*s, LastOperation::kRead);
  size_t count = std::fread(data, 1, n, s->stream);
  if (count == n) return static_cast<long>(count);
  bool failed = std::ferror(s->stream);
  std::clearerr(s->stream);
  return failed ? -1 : static_cast<long>(count);
}

// True means that the stream took the bytes, which may still be in its buffer; a full disk can
// show up only at flush() or close().
bool PosixFileSystem::write(FileHandle file, const uint8_t* data, size_t n) {
  Slot* s = slot(file);
  if (s == nullptr) return false;
  switchTo(*s, LastOperation::kWrite);
  auto put = [&] { return std::fwrite(data, 1, n, s->stream) == n; };
  return s->printer ? withoutBrokenPipeSignal(put) : put();
}

long PosixFileSystem::tell(FileHandle file) {
  Slot* s = slot(file);
  return s == nullptr ? -1 : std::ftell(s->stream);
}

bool PosixFileSystem::seek(FileHandle file, long offset) {
  Slot* s = slot(file);
  if (s == nullptr || offset < 0) return false;
  // The seek is itself the positioning call that switchTo() would make, so either operation may
  // follow.
  s->last = LastOperation::kNone;
  return std::fseek(s->stream, offset, SEEK_SET) == 0;
}

bool PosixFileSystem::flush(FileHandle file) {
  Slot* s = slot(file);
  if (s == nullptr) return false;
  s->last = LastOperation::kNone;
  auto push = [&] { return std::fflush(s->stream) == 0; };
  return s->printer ? withoutBrokenPipeSignal(push) : push();
}

bool PosixFileSystem::close(FileHandle file) {
  Slot* s = slot(file);
  if (s == nullptr) return false;
  // The slot is marked free before fclose, since the stream is gone even when fclose fails. For a
  // printer, fclose also ends lp's input, which must happen before finishPrinter() waits, or both
  // would wait for each other.
  FILE* stream = std::exchange(s->stream, nullptr);
  auto end = [&] { return std::fclose(stream) == 0; };
  if (!s->printer) return end();
  return finishPrinter(*s, withoutBrokenPipeSignal(end));
}

bool PosixFileSystem::remove(const char* path) {
  std::string host, resolved;
  if (!mapDosPath(path, host) || host.empty()) return false;
  if (::unlink(host.c_str()) == 0) return true;
  if (!missingEntry(errno) || !resolver_.resolveExisting(host, resolved)) return false;
  if (::unlink(resolved.c_str()) != 0) return false;
  resolver_.noteRemoved(resolved);
  return true;
}

bool PosixFileSystem::rename(const char* from, const char* to) {
  std::string hostFrom, hostTo, source, target;
  if (!mapDosPath(from, hostFrom) || !mapDosPath(to, hostTo) || hostFrom.empty()) return false;
  struct stat st;
  std::string guess;
  // lstat looks at a symbolic link itself, as rename does, so a link whose target is gone can
  // still be renamed.
  if (resolver_.knownDirectory(hostFrom, guess) && ::lstat(guess.c_str(), &st) == 0) {
    source = guess;
  } else if (::lstat(hostFrom.c_str(), &st) == 0) {
    source = hostFrom;
  } else if (!resolver_.resolveExisting(hostFrom, source)) {
    return false;
  }
  // The target is found like a file being created, so that it replaces a
  // file of the same name in another letter case instead of joining it.
  if (!resolver_.resolveForCreate(hostTo, target)) return false;
  if (::rename(source.c_str(), target.c_str()) != 0) return false;
  // Removal is noted before addition, so that a file renamed to the same spelling ends up noted as
  // present.
  resolver_.noteRemoved(source);
  resolver_.noteAdded(target);
  return true;
}

bool PosixFileSystem::pathExists(const char* path) {
  std::string host, resolved;
  if (!mapDosPath(path, host) || host.empty()) return false;
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) return true;
  return missingEntry(errno) && resolver_.resolveExisting(host, resolved);
}

bool PosixFileSystem::findFirst(const char* pattern, char (&name)[kFileNameSize]) {
  // Cleared before anything can fail, so that findNext() after a failed findFirst() finds nothing
  // instead of continuing the older search.
  matches_.clear();
  nextMatch_ = 0;
  moreMatches_ = false;
  readAheadEnd_ = 0;
  std::string host, directory, filePattern;
  if (!mapDosPath(pattern, host) || host.empty() || host.back() == '/') return false;
  splitHostPath(host, directory, filePattern);
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr && missingEntry(errno)) {
    std::string resolved;
    if (resolver_.resolveExisting(directory, resolved)) {
      directory = resolved;
      dir = ::opendir(directory.c_str());
    }
  }
  if (dir == nullptr) return false;
  ::closedir(dir);
  searchDirectory_ = directory;
  searchPattern_ = filePattern;
  return loadMatches(nullptr) && findNext(name);
}

// Fills matches_ with the next batch in order, from the start when `after` is null. With 1500
// matches the first pass keeps 1024 and sets moreMatches_; the second, given the 1024th name,
// keeps the other 476. `after` must not point into matches_, which is cleared here.
bool PosixFileSystem::loadMatches(const MatchName* after) {
  DIR* dir = ::opendir(searchDirectory_.c_str());
  if (dir == nullptr) return false;
  matches_.clear();
  nextMatch_ = 0;
  moreMatches_ = false;
  readAheadEnd_ = 0;
  // The first matches in order after `after`, kept as a heap whose top is
  // the last of them. Only the few entries whose type the directory does
  // not tell (symbolic links) cost a stat.
  auto heapOrder = [](const MatchName& a, const MatchName& b) { return upperLess(a.data(), b.data()); };
  while (struct dirent* entry = ::readdir(dir)) {
    const char* entryName = entry->d_name;
    if (entryName[0] == '.' || !matchesDosPattern(searchPattern_.c_str(), entryName)) continue;
    if (after != nullptr && !upperLess(after->data(), entryName)) continue;
    // A full batch whose last name comes before this one has no room for it. The type is not
    // checked yet, so moreMatches_ may be set by a mere directory; the next batch is then empty
    // and the search ends.
    if (matches_.size() == kMatchesKept && !upperLess(entryName, matches_.front().data())) {
      moreMatches_ = true;
      continue;
    }
    if (entry->d_type != DT_REG) {
      if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
      struct stat st;
      std::string full = (searchDirectory_ == "/" ? "" : searchDirectory_) + "/" + entryName;
      if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    // The last name gives way only now that the new entry is known to be a regular file; earlier,
    // a directory could have pushed out a real match.
    if (matches_.size() == kMatchesKept) {
      std::pop_heap(matches_.begin(), matches_.end(), heapOrder);
      matches_.pop_back();
      moreMatches_ = true;
    }
    MatchName& kept = matches_.emplace_back();
    std::snprintf(kept.data(), kept.size(), "%s", entryName);
    std::push_heap(matches_.begin(), matches_.end(), heapOrder);
  }
  ::closedir(dir);
  std::sort_heap(matches_.begin(), matches_.end(), heapOrder);
  return !matches_.empty();
}

bool PosixFileSystem::findNext(char (&name)[kFileNameSize]) {
  if (nextMatch_ >= matches_.size()) {
    if (!moreMatches_) return false;
    // A copy, because loadMatches() clears the vector the name stands in.
    MatchName last = matches_.back();
    if (!loadMatches(&last)) return false;
  }
  std::memcpy(name, matches_[nextMatch_++].data(), kFileNameSize);
  readAhead();
  return true;
}

// nextMatch_ is already past the name just returned. After the first, it is 1 and files 1 and 2
// are requested; after the second, only file 3, because readAheadEnd_ remembers how far the
// requests went. The kernel goes on reading after the descriptor is closed.
void PosixFileSystem::readAhead() {
  size_t end = std::min(nextMatch_ + kFilesReadAhead, matches_.size());
  for (readAheadEnd_ = std::max(readAheadEnd_, nextMatch_); readAheadEnd_ < end; ++readAheadEnd_) {
    std::string path = (searchDirectory_ == "/" ? "" : searchDirectory_) + "/" + matches_[readAheadEnd_].data();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    ::close(fd);
  }
}

int PosixFileSystem::currentDrive() { return kHostDrive; }

void PosixFileSystem::currentDirectory(int drive, char (&path)[kCurrentDirectorySize]) {
  if (drive == kHostDrive) {
    dosCurrentDirectory(path);
  } else {
    // Drives count from 1 for A, so 3 gives "C:\".
    std::snprintf(path, sizeof path, "%c:\\", static_cast<char>('@' + drive));
  }
}

FileHandle PosixFileSystem::openLabelsOutput(const char* name) {
  failureReason_.clear();
  if (isNamed(name, "LPT1") || isNamed(name, "PRN")) return openPrinter();
  if (isNamed(name, "NUL")) {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd < 0 ? kNoFile : attach(fd, O_WRONLY);
  }
  return open(name, OpenMode::kCreateUpdate);
}

FileHandle PosixFileSystem::openPrinter() {
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) {
    failureReason_ = std::string("lp: ") + std::strerror(errno);
    return kNoFile;
  }
  // A file rather than a pipe, so that lp can write any amount of messages without blocking while
  // nobody reads them. Without the file printing still works, and a failure is reported in general
  // words.
  FILE* errors = std::tmpfile();
  if (errors != nullptr) ::fcntl(::fileno(errors), F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 0 stays open in lp, while both original pipe ends close at exec. If lp
  // kept the writing end, it would never see the end of its input.
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errors != nullptr) posix_spawn_file_actions_adddup2(&actions, ::fileno(errors), 2);
  char program[] = "lp";
  char* arguments[] = {program, nullptr};
  pid_t process = -1;
  int result = ::posix_spawnp(&process, program, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  // posix_spawnp returns the error number itself, so strerror is given `result` and not errno.
  if (result != 0) {
    ::close(input[1]);
    if (errors != nullptr) std::fclose(errors);
    failureReason_ = std::string("lp: ") + std::strerror(result);
    return kNoFile;
  }
  FileHandle handle = attach(input[1], O_WRONLY);
  // attach() has already closed the writing end, so lp sees empty input and ends, and the wait
  // collects it.
  if (handle == kNoFile) {
    int status;
    while (::waitpid(process, &status, 0) < 0 && errno == EINTR) {
    }
    if (errors != nullptr) std::fclose(errors);
    return kNoFile;
  }
  // Set after attach(), because adopt() resets these fields.
  Slot& s = slots_[handle];
  s.printer = true;
  s.spoolerProcess = process;
  s.spoolerErrors = errors;
  return handle;
}

bool PosixFileSystem::finishPrinter(Slot& s, bool written) {
  int status = 0;
  while (::waitpid(s.spoolerProcess, &status, 0) < 0 && errno == EINTR) {
  }
  bool spoolerOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // lp's own message goes before the failed write, which is often just the result of lp having
  // quit. Success needs both a zero exit status and every byte accepted.
  if (!spoolerOk) {
    failureReason_ = firstLine(s.spoolerErrors);
    if (failureReason_.empty()) failureReason_ = "lp failed";
  } else if (!written) {
    failureReason_ = "lp did not take all of the labels";
  }
  if (s.spoolerErrors != nullptr) std::fclose(s.spoolerErrors);
  s.spoolerErrors = nullptr;
  s.spoolerProcess = -1;
  s.printer = false;
  return spoolerOk && written;
}

// The pointer holds only until failureReason_ next changes, as when openLabelsOutput() clears it.
const char* PosixFileSystem::lastFailureReason() { return failureReason_.c_str(); }

}  // namespace rollfwd
