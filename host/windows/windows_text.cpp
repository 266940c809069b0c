#include "host/windows/windows_text.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "host/cp437.h"

namespace rollfwd {

namespace {

// The code page 437 byte of a UTF-16 character, or -1: a control character
// stays itself, and a glyph drawn at a control character's byte (a smiling
// face, a house) never becomes one; half a surrogate pair has none.
int cp437OfWide(wchar_t character) {
  if (character >= 0xD800 && character <= 0xDFFF) return -1;
  int code = cp437FromCodePoint(static_cast<uint32_t>(character));
  if (character >= 0x80 && (code < 0x20 || code == 0x7F)) return -1;
  return code;
}

}  // namespace

std::wstring wideFromCp437(const char* text) {
  std::wstring wide;
  for (; *text != '\0'; ++text) {
    const uint8_t byte = static_cast<uint8_t>(*text);
    wide.push_back(static_cast<wchar_t>(byte < 0x80 ? byte : cp437CodePoint(byte)));
  }
  return wide;
}

bool cp437FromWide(const wchar_t* text, std::string& out) {
  out.clear();
  for (; *text != L'\0'; ++text) {
    const int code = cp437OfWide(*text);
    if (code < 0) {
      out.clear();
      return false;
    }
    out.push_back(static_cast<char>(code));
  }
  return true;
}

std::string cp437WithQuestionMarks(const wchar_t* text) {
  std::string out;
  for (; *text != L'\0'; ++text) {
    if (*text >= 0xDC00 && *text <= 0xDFFF) continue;  // the second half of a surrogate pair
    const int code = cp437OfWide(*text);
    out.push_back(static_cast<char>(code < 0 ? '?' : code));
  }
  return out;
}

namespace {
std::vector<std::string>& unspeltFolders() {
  static std::vector<std::string> folders;
  return folders;
}
// A folder's path without the separator that may end it.
std::string withoutEndSeparator(const char* path) {
  std::string text = path;
  while (text.size() > 1 && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return text;
}
}  // namespace

void noteUnspeltFolder(const char* path) { unspeltFolders().push_back(withoutEndSeparator(path)); }

bool isUnspeltFolder(const char* path) {
  const std::string text = withoutEndSeparator(path);
  for (const std::string& folder : unspeltFolders()) {
    if (folder == text) return true;
  }
  return false;
}

}  // namespace rollfwd
