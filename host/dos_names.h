// DOS file-name rules shared by every directory search: 8.3 names and
// wildcard matching, both without regard to ASCII letter case.
#pragma once

namespace rollfwd {

// True when `name` fits 8.3: 1-8 characters, at most one period, at most 3
// characters after it, and it does not start with a period; nor does it hold
// a blank, a wildcard or a backslash. Only such names are found by a search.
bool fitsDosName(const char* name);

// Cuts the last component of `path` (after its last '\\' or '/') as DOS
// cuts a name it is given: the first eight characters before the first
// period, and the first three after it.
void cutToDosNameLength(char* path);

// The file name at the end of a DOS or host path (after its last backslash
// or slash).
const char* lastComponent(const char* path);
inline char* lastComponent(char* path) { return const_cast<char*>(lastComponent(static_cast<const char*>(path))); }

// True when `name` (a file name without folder) can name a file on DOS: a
// name part before its first period that is not empty, and none of the
// characters * ? " < > | : nor a control character anywhere.
bool isAllowedDosFileName(const char* name);

// True when the last component of `path` (after its last '\\', '/' or ':')
// names a device rather than a file: CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9, CLOCK$, CONIN$ or CONOUT$, in any letter case, with or without
// an extension or trailing blanks ("nul.r92" is the NUL device too).
bool namesDosDevice(const char* path);

// The device a labels output name means, if any: "LPT1" and "PRN" the
// printer, "NUL" the discard, in any letter case and with one trailing
// colon allowed, as DOS allows it; kOther for any other DOS device name.
enum class LabelsDeviceName { kNone, kPrinter, kDiscard, kOther };
LabelsDeviceName labelsDeviceName(const char* name);

// DOS wildcard match of an 8.3 name against an 8.3 pattern: name and
// extension are padded to 8 and 3 characters, '*' fills the rest of its field
// with '?', and '?' matches any one character or the padding.
bool matchesDosPattern(const char* pattern, const char* name);

// A pattern split into its padded fields once, for a search that matches
// every name of a folder against it.
struct DosPattern {
  bool fits = false;  // false when the pattern is no 8.3 pattern: it matches nothing
  char base[8] = {};
  char ext[3] = {};
};
DosPattern splitDosPattern(const char* pattern);
bool matchesDosPattern(const DosPattern& pattern, const char* name);

// The order of a search's matches: by upper-cased name (code page 437's
// upper case), a name before the longer ones it begins, and names equal but
// for case in byte order.
bool dosNameLess(const char* a, const char* b);

// ASCII upper case of one byte.
inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace rollfwd
