// Where names and paths cross the POSIX host's edge: inside the program they
// are code page 437, as on DOS; outside they are in the encoding of the
// locale the program was started in (UTF-8 where the locale says so; under
// C, POSIX or any other locale the bytes stay as they are).
#pragma once

#include <string>
#include <string_view>

namespace rollfwd {

enum class HostEncoding { kBytes, kUtf8 };

// The encoding of the locale of the program's environment (LC_ALL,
// LC_CTYPE, LANG), read once. The program's own locale is left as it is.
HostEncoding hostEncoding();

// Host text read into code page 437: false when some character of it has no
// byte there, or is no character at all (bytes that are no UTF-8), or would
// become a control code; `text` then holds what was read, with '?' for each
// character that is not. Text of ASCII alone is copied as it is.
bool readHostText(std::string_view host, std::string& text, HostEncoding encoding = hostEncoding());

// Code page 437 text in the host's encoding: ASCII as it is, every other
// byte as its glyph.
void writeHostText(std::string_view text, std::string& host, HostEncoding encoding = hostEncoding());

// True when the text holds no byte beyond ASCII: it reads and writes as it is.
inline bool isAsciiText(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace rollfwd
