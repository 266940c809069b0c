#include "host/posix/posix_encoding.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "host/cp437.h"

namespace rollfwd {

HostEncoding hostEncoding() {
  static const HostEncoding encoding = [] {
    // The environment's locale is taken only long enough to ask for its
    // character set: the program's own stays "C", so nothing else changes.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    std::string kept = current != nullptr ? current : "C";
    HostEncoding found = HostEncoding::kBytes;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
      const char* codeset = ::nl_langinfo(CODESET);
      if (codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) {
        found = HostEncoding::kUtf8;
      }
    }
    std::setlocale(LC_CTYPE, kept.c_str());
    return found;
  }();
  return encoding;
}

namespace {

// The code point of the UTF-8 sequence at `at`, moving past it; -1 for a
// byte that starts no well-formed, shortest sequence (it is passed alone).
long nextCodePoint(std::string_view text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at++);
  if (lead < 0x80) return lead;
  int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || at + static_cast<size_t>(length - 1) > text.size()) return -1;
  long code = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    unsigned char next = byte(at + static_cast<size_t>(i) - 1);
    if ((next & 0xC0) != 0x80) return -1;
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  at += static_cast<size_t>(length - 1);
  return code;
}

}  // namespace

bool readHostText(std::string_view host, std::string& text, HostEncoding encoding) {
  if (encoding == HostEncoding::kBytes || isAsciiText(host)) {
    text.assign(host);
    return true;
  }
  text.clear();
  bool whole = true;
  for (size_t at = 0; at < host.size();) {
    long code = nextCodePoint(host, at);
    // A character beyond ASCII whose glyph is one of the control codes'
    // (the pilcrow, the section sign) would become that control code.
    int byte = code < 0x80 ? static_cast<int>(code) : cp437FromCodePoint(static_cast<uint32_t>(code));
    if (code < 0 || byte < 0 || (code >= 0x80 && byte < 0x80)) {
      text.push_back('?');
      whole = false;
    } else {
      text.push_back(static_cast<char>(byte));
    }
  }
  return whole;
}

void writeHostText(std::string_view text, std::string& host, HostEncoding encoding) {
  if (encoding == HostEncoding::kBytes || isAsciiText(text)) {
    host.assign(text);
    return;
  }
  host.clear();
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      host.push_back(c);
    } else {
      host += cp437Glyph(byte);
    }
  }
}

}  // namespace rollfwd
