#include "run/output_guard.h"

#include <cstring>

#include "host/dos_names.h"

namespace rollfwd {

namespace {

// One part of a last component, [begin, end), trailing periods and blanks
// dropped, ending in a return's extension.
bool partNamesTaxReturn(const char* begin, const char* end) {
  while (end > begin && (end[-1] == '.' || end[-1] == ' ')) --end;
  if (end - begin < 4 || end[-4] != '.' || upperAscii(end[-3]) != 'R' || end[-2] != '9') return false;
  return end[-1] == '2' || end[-1] == '3';
}

}  // namespace

bool namesTaxReturn(const char* path) {
  for (const char* part = lastComponent(path);;) {
    const char* end = std::strchr(part, ':');
    if (end == nullptr) return partNamesTaxReturn(part, part + std::strlen(part));
    if (partNamesTaxReturn(part, end)) return true;
    part = end + 1;
  }
}

const char* outputRefusal(const char* path, const FileIdentity& output, const FileIdentity* controlFile) {
  // By the name given, and by the name a link there comes to.
  if (namesTaxReturn(path) || (!output.resolvedPath.empty() && namesTaxReturn(output.resolvedPath.c_str()))) {
    return kOutputIsReturnReason;
  }
  if (controlFile != nullptr && sameFile(output, *controlFile)) return kOutputIsControlFileReason;
  return nullptr;
}

}  // namespace rollfwd
