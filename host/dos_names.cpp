/*
 * Names and patterns are brought to one form, upper-cased fields of 8 and 3 bytes padded with
 * blanks, so that a wildcard match is a plain comparison byte by byte. A name passes splitDosName,
 * which refuses blanks and wildcards before splitFields sees them, while a pattern goes to
 * splitFields directly. The device checks work apart from these fields: they trim the last path
 * component to its base name and compare it in ASCII upper case.
 */
#include "host/dos_names.h"

#include <cstring>
#include <string>

#include "host/cp437.h"

namespace rollfwd {
namespace {

// Splits an 8.3 name or pattern into blank-padded 8- and 3-character fields,
// expanding '*' to '?' over the rest of its field. False when it does not fit.
bool splitFields(const char* text, char (&base)[8], char (&ext)[3]) {
  // The fields carry no NUL, so they are compared by width. A missing extension stays blank, which
  // makes "A" and "A." the same.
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
      field[out++] = cp437Upper(from[i]);
    }
    return true;
  };
  return fill(base, 8, text, baseLength) && fill(ext, 3, extText, extLength);
}

}  // namespace

bool isAllowedDosFileName(const char* name) {
  if (name[0] == '\0' || name[0] == '.') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    // Unsigned, since a byte from 0x80 up could otherwise be negative and be refused as a control
    // character.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || std::strchr("*?\"<>|:", c) != nullptr) return false;
  }
  return true;
}

namespace {

// fitsDosName, leaving the name's fields for the match.
bool splitDosName(const char* name, char (&base)[8], char (&ext)[3]) {
  if (name[0] == '\0' || name[0] == '.') return false;
  // A backslash would read as a separator once the name is put in a path;
  // a blank could be typed as no name's part.
  if (std::strpbrk(name, "*?\\ ") != nullptr) return false;
  return splitFields(name, base, ext);
}

}  // namespace

bool fitsDosName(const char* name) {
  char base[8], ext[3];
  return splitDosName(name, base, ext);
}

const char* lastComponent(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  return name;
}

void cutToDosNameLength(char* path) {
  char* name = lastComponent(path);
  char* period = std::strchr(name, '.');
  if (period == nullptr) {
    if (std::strlen(name) > 8) name[8] = '\0';
    return;
  }
  size_t base = static_cast<size_t>(period - name);
  // The extension is cut first, while `period` still points at it; the move then carries the short
  // tail and its NUL. "VERYLONGNAME.TEXT" becomes "VERYLONGNAME.TEX", then "VERYLONG.TEX". The two
  // ranges may overlap, hence memmove.
  if (std::strlen(period + 1) > 3) period[4] = '\0';
  if (base > 8) std::memmove(name + 8, period, std::strlen(period) + 1);
}

DosPattern splitDosPattern(const char* pattern) {
  DosPattern fields;
  fields.fits = splitFields(pattern, fields.base, fields.ext);
  return fields;
}

bool matchesDosPattern(const DosPattern& pattern, const char* name) {
  char nameBase[8], nameExt[3];
  // A pattern that does not fit may have half-filled fields, so `fits` is tested before they are
  // read.
  if (!splitDosName(name, nameBase, nameExt) || !pattern.fits) return false;
  for (int i = 0; i < 8; ++i) {
    if (pattern.base[i] != '?' && pattern.base[i] != nameBase[i]) return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (pattern.ext[i] != '?' && pattern.ext[i] != nameExt[i]) return false;
  }
  return true;
}

bool dosNameLess(const char* a, const char* b) {
  // Bytes that are the same are the same upper-cased: the common start
  // needs no upper-casing.
  size_t i = 0;
  while (a[i] == b[i] && a[i] != '\0') ++i;
  for (; a[i] != '\0' && b[i] != '\0'; ++i) {
    // Compared unsigned, so that bytes from 0x80 up sort after ASCII.
    unsigned char x = static_cast<unsigned char>(cp437Upper(a[i]));
    unsigned char y = static_cast<unsigned char>(cp437Upper(b[i]));
    if (x != y) return x < y;
  }
  if (a[i] != '\0' || b[i] != '\0') return a[i] == '\0';
  // Only names equal but for case get here; byte order puts "A.R92" before "a.R92", so two
  // different names never tie.
  return std::strcmp(a, b) < 0;
}

bool matchesDosPattern(const char* pattern, const char* name) {
  return matchesDosPattern(splitDosPattern(pattern), name);
}

}  // namespace rollfwd

namespace rollfwd {

bool namesDosDevice(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  // The base name: up to the first period, without trailing blanks.
  size_t length = 0;
  while (name[length] != '\0' && name[length] != '.') ++length;
  while (length > 0 && name[length - 1] == ' ') --length;
  // From "CON" to "CONOUT$"; the upper limit also leaves room for the NUL in `base`.
  if (length < 3 || length > 7) return false;
  char base[8] = {};
  for (size_t i = 0; i < length; ++i) base[i] = upperAscii(name[i]);
  static constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (std::strcmp(base, device) == 0) return true;
  }
  return length == 4 && (std::strncmp(base, "COM", 3) == 0 || std::strncmp(base, "LPT", 3) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

LabelsDeviceName labelsDeviceName(const char* name) {
  std::string device = name;
  // namesDosDevice takes a colon as a separator and would find an empty name after it. Only one is
  // removed, so "PRN::" still ends in a colon and is no device.
  if (!device.empty() && device.back() == ':') device.pop_back();
  if (!namesDosDevice(device.c_str())) return LabelsDeviceName::kNone;
  for (char& c : device) c = upperAscii(c);
  // The whole name is compared, so "NUL.TXT", a device by its base name, comes out as kOther.
  if (device == "LPT1" || device == "PRN") return LabelsDeviceName::kPrinter;
  if (device == "NUL") return LabelsDeviceName::kDiscard;
  return LabelsDeviceName::kOther;
}

}  // namespace rollfwd
