#include "host/windows/windows_text.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "host/cp437.h"

namespace rollfwd {

namespace {
constexpr UINT kCodePage437 = 437;
}  // namespace

std::wstring wideFromCp437(const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  std::wstring wide;
  if (length == 0) return wide;
  // Code page 437 gives every byte a character, so the wide text has as
  // many characters as the text has bytes.
  wide.resize(static_cast<size_t>(length));
  int made = MultiByteToWideChar(kCodePage437, 0, text, length, wide.data(), length);
  wide.resize(made > 0 ? static_cast<size_t>(made) : 0);
  return wide;
}

bool cp437FromWide(const wchar_t* text, std::string& out) {
  out.clear();
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return true;
  out.resize(static_cast<size_t>(length) * 2);
  BOOL usedDefault = FALSE;
  int made = WideCharToMultiByte(kCodePage437, WC_NO_BEST_FIT_CHARS, text, length, out.data(),
                                 static_cast<int>(out.size()), nullptr, &usedDefault);
  if (made <= 0 || usedDefault) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(made));
  // Not every system says when it put its default character in (Wine's
  // does not): the text must come back as it was.
  if (wideFromCp437(out.c_str()) != std::wstring(text, static_cast<size_t>(length))) {
    out.clear();
    return false;
  }
  return true;
}

std::string cp437WithQuestionMarks(const wchar_t* text) {
  std::string out;
  for (; *text != L'\0'; ++text) {
    if (*text >= 0xDC00 && *text <= 0xDFFF) continue;  // the second half of a surrogate pair
    int code = cp437FromCodePoint(static_cast<uint32_t>(*text));
    // Code page 437 draws glyphs (a smiling face, a house) at the bytes of
    // the control characters; a glyph given as itself must not become one.
    if (*text >= 0x80 && (code < 0x20 || code == 0x7F)) code = -1;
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
