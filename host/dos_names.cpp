#include "host/dos_names.h"

#include <cstring>

namespace rollfwd {
namespace {

// Splits an 8.3 name or pattern into blank-padded 8- and 3-character fields,
// expanding '*' to '?' over the rest of its field. False when it does not fit.
bool splitFields(const char* text, char (&base)[8], char (&ext)[3]) {
  std::memset(base, ' ', sizeof base);
  std::memset(ext, ' ', sizeof ext);
  const char* period = std::strchr(text, '.');
  size_t baseLength = period ? static_cast<size_t>(period - text) : std::strlen(text);
  const char* extText = period ? period + 1 : "";
  if (std::strchr(extText, '.') != nullptr) return false;
  size_t extLength = std::strlen(extText);
  auto fill = [](char* field, size_t width, const char* from, size_t length) {
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
      if (from[i] == '*') {
        while (out < width) field[out++] = '?';
        return true;
      }
      if (out == width) return false;
      field[out++] = upperAscii(from[i]);
    }
    return true;
  };
  return fill(base, 8, text, baseLength) && fill(ext, 3, extText, extLength);
}

}  // namespace

bool isAllowedDosFileName(const char* name) {
  if (name[0] == '\0' || name[0] == '.') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || std::strchr("*?\"<>|:", c) != nullptr) return false;
  }
  return true;
}

bool fitsDosName(const char* name) {
  if (name[0] == '\0' || name[0] == '.') return false;
  // A backslash would read as a separator once the name is put in a path.
  if (std::strpbrk(name, "*?\\") != nullptr) return false;
  char base[8], ext[3];
  return splitFields(name, base, ext);
}

bool matchesDosPattern(const char* pattern, const char* name) {
  char patternBase[8], patternExt[3], nameBase[8], nameExt[3];
  if (!fitsDosName(name)) return false;
  if (!splitFields(pattern, patternBase, patternExt)) return false;
  splitFields(name, nameBase, nameExt);
  for (int i = 0; i < 8; ++i) {
    if (patternBase[i] != '?' && patternBase[i] != nameBase[i]) return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (patternExt[i] != '?' && patternExt[i] != nameExt[i]) return false;
  }
  return true;
}

}  // namespace rollfwd
