/*
 * Gives the optional operations of the file interfaces a plain fallback, resting on commit() or
 * pathKind() where there is something to do or ask.
 */
#include "host/file_system.h"

namespace rollfwd {

// joinsGroupCommit() says false by default; a host that overrides it must override this too.
Status NewReturn::write(const uint8_t*, size_t) { return failure(StatusCode::kIoError); }

Status NewReturn::commitOver(const char* newPath, const uint8_t* data, size_t n, const StandingFile&) {
  return commit(newPath, data, n, true);
}

PathKind FileSystem::standingFile(const char* path, StandingFile& facts) {
  facts = StandingFile{};
  facts.kind = pathKind(path);
  return facts.kind;
}

Status FileSystem::makeWrittenDurable() { return okStatus(); }

Status FileSystem::holdFolder(const char* path) {
  return pathKind(path) == PathKind::kAbsent ? failure(StatusCode::kNotFound) : okStatus();
}

Status FileSystem::holdTypedFolder(const char* path, const char*) { return holdFolder(path); }

std::string FileSystem::hostPathOf(const char* path) { return path; }

}  // namespace rollfwd
