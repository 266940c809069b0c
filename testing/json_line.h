// A strict reader of one line of JSON holding one flat object, for tests
// that hold a JSON report to what it must say: every string must be valid
// UTF-8 with its control characters escaped, every member one string,
// number or literal, or an array of numbers and literals. Strings come back
// decoded, numbers, literals and arrays as written.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace rollfwd {

// Walks the line once from left to right by recursive descent, with one position shared by all the
// parsing methods, each of which moves it past what it accepts. The static entry point builds a
// reader for a single line, lets the object rule call the string, array and scalar rules, and then
// checks that nothing is left over. No rule skips white space, so only compact JSON passes. The
// first failure ends the parse, and its reason and byte offset are what the caller gets.
class JsonLineReader {
 public:
  // The members of the object `line` holds; false with `error` when the
  // line is no such object.
  static bool read(const std::string& line, std::map<std::string, std::string>& members, std::string& error) {
    JsonLineReader reader(line);
    members.clear();
    bool ok = reader.object(members);
    // A line feed left at the end of the line counts as text too, so the caller must strip it
    // first.
    if (ok && reader.at_ != line.size()) ok = reader.fail("text after the object");
    error = reader.error_;
    return ok;
  }

 private:
  explicit JsonLineReader(const std::string& text) : text_(text) {}

  // Returns false so that a rule can report and give up in one statement. The first reason is
  // kept, and its offset counts from 0.
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why + " at byte " + std::to_string(at_);
    return false;
  }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  bool object(std::map<std::string, std::string>& members) {
    if (!take('{')) return fail("no object");
    if (take('}')) return true;
    // A comma must be followed by another member: `{"a":1,}` fails with "no string" at the brace.
    do {
      std::string name, value;
      if (!string(name)) return false;
      if (!take(':')) return fail("no colon");
      if (at_ < text_.size() && text_[at_] == '"') {
        if (!string(value)) return false;
      } else if (at_ < text_.size() && text_[at_] == '[') {
        if (!array(value)) return false;
      } else if (!scalar(value)) {
        return false;
      }
      // A map would silently keep the first of two equal names, so the result of the insertion is
      // checked.
      if (!members.emplace(name, value).second) return fail("member \"" + name + "\" twice");
    } while (take(','));
    return take('}') || fail("no closing brace");
  }

  // The caller has already seen the opening bracket. Items are checked and dropped; the value is
  // the source text with its brackets, so `[1,null]` comes back as those eight characters. A
  // string or a nested array inside fails as "no value".
  bool array(std::string& value) {
    size_t start = at_;
    take('[');
    if (!take(']')) {
      do {
        std::string item;
        if (!scalar(item)) return false;
      } while (take(','));
      if (!take(']')) return fail("no closing bracket");
    }
    value = text_.substr(start, at_ - start);
    return true;
  }

  // Takes the longest prefix that is a literal or a whole number and leaves what follows to the
  // caller: in `01` or `1.5` it stops after the first digit, and the caller then fails for want of
  // a comma or closing mark.
  bool scalar(std::string& value) {
    for (const char* word : {"true", "false", "null"}) {
      if (text_.compare(at_, std::string(word).size(), word) == 0) {
        value = word;
        at_ += value.size();
        return true;
      }
    }
    size_t start = at_;
    take('-');
    if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') return fail("no value");
    if (!take('0')) {
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    }
    value = text_.substr(start, at_ - start);
    return true;
  }

  // Appends to `out`, so callers pass an empty string.
  bool string(std::string& out) {
    if (!take('"')) return fail("no string");
    while (at_ < text_.size()) {
      auto c = static_cast<uint8_t>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return fail("raw control character");
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++at_;
        continue;
      }
      // A UTF-8 sequence: its length from its first byte, each following
      // byte 10xxxxxx, no overlong form.
      size_t length = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
      // The length is checked against the end of the line before the loop below reads the
      // following bytes.
      if (length == 0 || at_ + length > text_.size()) return fail("not UTF-8");
      for (size_t i = 1; i < length; ++i) {
        if ((static_cast<uint8_t>(text_[at_ + i]) & 0xc0) != 0x80) return fail("not UTF-8");
      }
      // After 0xe0, a second byte under 0xa0 would encode a code below 0x800, which fits in two
      // bytes.
      if (length == 3 && c == 0xe0 && static_cast<uint8_t>(text_[at_ + 1]) < 0xa0) return fail("not UTF-8");
      out.append(text_, at_, length);
      at_ += length;
    }
    return fail("string not closed");
  }

  bool escape(std::string& out) {
    ++at_;
    if (at_ >= text_.size()) return fail("escape cut short");
    char c = text_[at_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail("unknown escape");
    }
    if (at_ + 4 > text_.size()) return fail("\\u cut short");
    char* end = nullptr;
    std::string digits = text_.substr(at_, 4);
    unsigned long code = std::strtoul(digits.c_str(), &end, 16);
    // The conversion stops at the first character that is no hex digit, so `12g4` leaves `end`
    // short of four.
    if (end != digits.c_str() + 4) return fail("bad \\u");
    at_ += 4;
    // Surrogate pairs are not joined; a character above 0xffff has to stand in the line as raw
    // UTF-8.
    if (code >= 0xd800 && code <= 0xdfff) return fail("surrogate in \\u");
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
    return true;
  }

  // A reference, not a copy: the line must outlive the reader.
  const std::string& text_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace rollfwd
