/*
 * Turns the bytes of a return into lines of text or JSON, and builds bytes back from either. For a
 * dump, itemsOf cuts the bytes into items, fieldsOf lists the fields of each, and textLine or
 * jsonLine prints that list. For a build, JSON is first rewritten as text-form lines; LineParser
 * splits a line into tokens, and the handler kLineKinds gives for its keyword appends the bytes. A
 * field added to fieldsOf therefore also needs its handler and textLineOfJson changed. Lines are
 * checked one by one and not for their order, so a damaged return can be built too.
 */
#include "tools/return_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "host/cp437.h"
#include "returns/byte_order.h"
#include "returns/form_directory.h"
#include "returns/record_format.h"
#include "returns/records.h"
#include "returns/return_damage.h"

namespace rollfwd {

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Printing

const char kHexDigits[] = "0123456789abcdef";

// Header bytes 11-40, carried unchanged by the converter.
constexpr size_t kHeaderCarriedOffset = kCreatorStampOffset + kCreatorStampSize;
// Runs from the end of the stamp to the end of the header, so the two header fields leave no gap
// between them.
constexpr size_t kHeaderCarriedSize = kHeaderRecordSize - kHeaderCarriedOffset;

// Two lower-case digits a byte, high half first: 0x0A gives "0a".
std::string hexOf(const uint8_t* p, size_t n) {
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kHexDigits[p[i] >> 4]);
    s.push_back(kHexDigits[p[i] & 15]);
  }
  return s;
}

// A quoted string of n bytes. In the text form every byte outside printable
// ASCII is escaped as \xHH; in JSON the bytes are code page 437 text: bytes
// from 0x80 on become the Unicode characters they show as (UTF-8), control
// codes \u00HH. Trailing zero bytes can be left to the padding of fixed-size
// fields.
std::string quotedAs(const uint8_t* p, size_t n, bool trimZeros, bool json) {
  // Only the zeros at the end go; one between other bytes is still escaped, so 41 00 42 00 gives
  // "A\x00B" in the text form.
  if (trimZeros) {
    while (n > 0 && p[n - 1] == 0) --n;
  }
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    // Tested before the printable range, which contains both characters and would let them through
    // unescaped.
    if (c == '"' || c == '\\') {
      s.push_back('\\');
      s.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      s.push_back(static_cast<char>(c));
    } else if (json && c >= 0x80) {
      s += cp437Glyph(c);
    } else {
      s += json ? "\\u00" : "\\x";
      s.push_back(kHexDigits[c >> 4]);
      s.push_back(kHexDigits[c & 15]);
    }
  }
  s.push_back('"');
  return s;
}

std::string quoted(const uint8_t* p, size_t n, bool trimZeros) { return quotedAs(p, n, trimZeros, false); }
std::string jsonString(const uint8_t* p, size_t n, bool trimZeros) { return quotedAs(p, n, trimZeros, true); }

// Type bytes print as the character where that reads back unambiguously.
std::string typeText(uint8_t type) {
  // Digits are left out because buildRecord reads a lone digit as a number: byte 0x35 prints as
  // 53, since type=5 would come back as byte 5. A '#' would start a comment and a '"' a string.
  if (type > 0x20 && type < 0x7F && type != '"' && type != '#' && type != '=' && type != '\\' &&
      !(type >= '0' && type <= '9')) {
    return std::string(1, static_cast<char>(type));
  }
  return std::to_string(type);
}

// One record as the dump sees it; both dumps list its fields.
struct Item {
  // kRecord is the fallback for a framed record of another type, or one whose length does not suit
  // its type. kRaw holds bytes without a usable length field, or a header the readers refuse.
  enum Kind { kHeader, kForm, kData, kEnd, kRecord, kTrailer, kRaw } kind;
  size_t offset = 0;
  // Points into the buffer given to itemsOf, which has to outlive the item.
  const uint8_t* p = nullptr;  // the record's bytes, length field included
  size_t size = 0;
  std::string damage;  // why the readers refuse it, if they do
};

// How a data record's value reads.
enum class ValueReading { kEmpty, kAmount, kBox, kText, kHex };

// Picks the most readable form that buildData can turn back into the same bytes. The order of the
// tests matters: with kind 5 the bytes 41 42 43 00 are an amount, with kind 0 they are the text
// "ABC".
ValueReading readingOf(uint8_t kind, const uint8_t* value, size_t n) {
  if (n == 0) return ValueReading::kEmpty;
  if (kind >= 5 && n == 4) return ValueReading::kAmount;
  if (n == 1 && value[0] != 0) return ValueReading::kBox;
  // Text needs one zero, at its very end. The text form drops trailing zeros and buildData adds
  // one back, so 41 00 00 shown as text would lose a byte; it goes to hex. A single zero byte
  // reads as empty text.
  if (value[n - 1] == 0) {
    bool inner = false;
    for (size_t i = 0; i + 1 < n; ++i) inner = inner || value[i] == 0;
    if (!inner) return ValueReading::kText;
  }
  return ValueReading::kHex;
}

bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// The items follow one another without gap or overlap and together cover the whole input, so a
// dump accounts for each byte even in a damaged file. Empty input gives no items.
std::vector<Item> itemsOf(const Bytes& bytes) {
  std::vector<Item> items;
  const uint8_t* base = bytes.data();
  size_t size = bytes.size();
  size_t at = 0;
  if (size == 0) return items;

  if (std::string damage = headerDamage(base, size); damage.empty()) {
    // The item takes the full header size, so this relies on headerDamage reporting a file that is
    // too short for one.
    items.push_back({Item::kHeader, 0, base, kHeaderRecordSize, ""});
  } else {
    // A refused header becomes raw bytes of at most the header's size, so that the records behind
    // it are still framed from their usual offset. In a shorter file the loop below has nothing
    // left to do.
    items.push_back({Item::kRaw, 0, base, size < kHeaderRecordSize ? size : kHeaderRecordSize, damage});
  }
  at = items.back().size;

  while (at < size) {
    size_t left = size - at;
    const uint8_t* p = base + at;
    // Asked before the framing test, so that a raw remainder carries its reason too.
    std::string damage = recordDamage(base, size, at);
    // No length field that frames a record: the rest is raw bytes.
    if (left < kLengthFieldSize || getU16(p) <= kLengthFieldSize || getU16(p) > left) {
      // Without a length there is no telling where the next record starts, so the walk ends here.
      // The test above checks `left` first, which keeps getU16 from reading past the end, and a
      // length of 0 would leave the loop standing still.
      items.push_back({Item::kRaw, at, p, left, damage});
      break;
    }
    // From here on the length covers at least the type byte and fits in what is left, so p[2] is
    // within the input and `at` moves forward.
    size_t length = getU16(p);
    uint8_t type = p[2];
    Item item{Item::kRecord, at, p, length, damage};
    if (type == kFormType) {
      // A form too short for its fixed fields stays a kRecord and is shown as hex, because
      // fieldsOf reads those fields without checking the size. The minimum for data records below
      // serves the same end.
      if (length >= kFormRecordSize) item.kind = Item::kForm;
    } else if (type == kDataType) {
      if (length >= kDataRecordMinSize) item.kind = Item::kData;
    } else if (type == kEndType && length == kEndRecordSize) {
      item.kind = Item::kEnd;
    }
    items.push_back(item);
    at += length;
    // What follows an end record is the trailer, even when that record has the wrong length. A
    // file that stops right there gets a trailer of size 0, printed as "trailer 0".
    if (type == kEndType) {
      items.push_back({Item::kTrailer, at, base + at, size - at, ""});
      at = size;
    }
  }
  return items;
}

// One field of a record, as both dumps list it.
struct Field {
  enum Kind {
    kNumber,   // a number
    kType,     // a record's type byte: a number, or in the text form the character where that reads back
    kText,     // `size` bytes as a quoted string; JSON adds their exact bytes as NAMEHex
    kHex,      // `size` bytes as hex digits
    kBareHex,  // the same, unnamed after the keyword in the text form ("raw 0a0b")
    kFlag,     // true or false, in JSON only (the text form shows it by its words)
    kWord,     // a bare word `name`, in the text form only
  };
  Kind kind = kNumber;
  const char* name = "";
  // Also holds the type byte of a kType field and the truth value of a kFlag.
  long long number = 0;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  // Trailing zero bytes are padding, left out of JSON's characters (NAMEHex
  // keeps them).
  bool trimZeros = false;
};

// The fields of one record in the order both dumps list them. Fields may
// point into `entry` and `word`, so a RecordFields is filled in place and
// not copied.
struct RecordFields {
  const char* keyword = "";   // the text form's line keyword
  const char* jsonName = "";  // JSON's "record" member
  // Owns the decoded form, so that the byte fields of a form line have something lasting to point
  // at.
  FormEntry entry{};
  // A form with extra bytes fills 15 of the 16 slots. The adders below do not test the bound, so
  // enlarge the array before giving a form two more fields.
  Field fields[16];
  size_t count = 0;
  std::string word;  // the text of a kWord field
  std::string note;  // a comment of the text form
};

void addNumber(RecordFields& r, const char* name, long long value) {
  r.fields[r.count++] = Field{Field::kNumber, name, value, nullptr, 0, false};
}

void addBytes(RecordFields& r, Field::Kind kind, const char* name, const uint8_t* bytes, size_t size,
              bool trimZeros = false) {
  r.fields[r.count++] = Field{kind, name, 0, bytes, size, trimZeros};
}

// The one place that knows which fields each kind of record has.
void fieldsOf(const Item& item, RecordFields& r) {
  const uint8_t* p = item.p;
  switch (item.kind) {
    case Item::kHeader:
      r.keyword = r.jsonName = "header";
      addBytes(r, Field::kText, "stamp", p + kCreatorStampOffset, kCreatorStampSize);
      addBytes(r, Field::kHex, "carried", p + kHeaderCarriedOffset, kHeaderCarriedSize);
      break;
    case Item::kForm: {
      r.keyword = r.jsonName = "form";
      FormEntry& e = r.entry;
      // Decoded into r.entry and not into a local, because addBytes keeps pointers that are read
      // after this function has returned.
      e = formEntryOf(p);
      addNumber(r, "code", e.formCode);
      addNumber(r, "copy", e.copy);
      addNumber(r, "parentCode", e.parentCode);
      addNumber(r, "parentCopy", e.parentCopy);
      addNumber(r, "parentLine", e.parentLine);
      addNumber(r, "secondParentLine", e.secondParentLine);
      // The trim affects JSON's characters alone: shortTextHex keeps the padding, and the text
      // form trims its strings anyway.
      addBytes(r, Field::kText, "shortText", e.shortText.data(), e.shortText.size(), true);
      addBytes(r, Field::kHex, "carried8", e.carried8.data(), e.carried8.size());
      addNumber(r, "nextCopy", e.nextCopy);
      addNumber(r, "status", e.status);
      addBytes(r, Field::kText, "title", e.title.data(), e.title.size(), true);
      addBytes(r, Field::kHex, "carried32", e.carried32.data(), e.carried32.size());
      addBytes(r, Field::kHex, "carried34", e.carried34.data(), e.carried34.size());
      addBytes(r, Field::kHex, "carried36", e.carried36.data(), e.carried36.size());
      // Bytes beyond the fixed fields are listed as they are, so that a longer form record comes
      // back at its full length.
      if (item.size > kFormRecordSize) {
        addBytes(r, Field::kHex, "extra", p + kFormRecordSize, item.size - kFormRecordSize);
      }
      break;
    }
    case Item::kData: {
      r.keyword = r.jsonName = "data";
      uint8_t attribute = p[kAttributeOffset];
      // One byte holds two fields: 0x85 gives kind 5 and top 1. buildData joins them again.
      uint8_t kind = attribute & 0x7F;
      addNumber(r, "line", getU16(p + kLineNumberOffset));
      addNumber(r, "kind", kind);
      addNumber(r, "top", attribute >> 7);
      addNumber(r, "link", p[kLinkOffset]);
      const uint8_t* value = p + kValueOffset;
      size_t n = item.size - kValueOffset;
      switch (readingOf(kind, value, n)) {
        case ValueReading::kEmpty: break;
        case ValueReading::kAmount: addNumber(r, "amount", getI32(value)); break;
        case ValueReading::kBox: addBytes(r, Field::kText, "box", value, 1); break;
        // The closing zero is left out here and put back by buildData.
        case ValueReading::kText: addBytes(r, Field::kText, "text", value, n - 1); break;
        case ValueReading::kHex: addBytes(r, Field::kHex, "hex", value, n); break;
      }
      break;
    }
    case Item::kEnd: r.keyword = r.jsonName = "end"; break;
    case Item::kRecord:
      r.keyword = "record";
      r.jsonName = "other";
      r.fields[r.count++] = Field{Field::kType, "type", p[2], nullptr, 0, false};
      // Skips the two length bytes and the type byte, which appendRecord writes afresh. itemsOf
      // frames no record shorter than these three, so the size cannot wrap below zero.
      addBytes(r, Field::kHex, "hex", p + 3, item.size - 3);
      break;
    case Item::kTrailer: {
      r.keyword = r.jsonName = "trailer";
      bool zero = allZero(p, item.size);
      r.fields[r.count++] = Field{Field::kFlag, "zero", zero, nullptr, 0, false};
      // A trailer with other bytes in it is written out in full; an all-zero one needs just its
      // length to be rebuilt.
      if (!zero) {
        addBytes(r, Field::kHex, "hex", p, item.size);
        r.note = std::to_string(item.size) + " bytes, not all zero";
      } else {
        // The notes spell out these sizes as literals, so they have to change together with the
        // two constants. Another length prints as a number: 100 zero bytes give "trailer 100".
        if (item.size == kOldTrailerSize) {
          r.word = "old";
          r.note = "9792 zero bytes";
        } else if (item.size == kNewTrailerSize) {
          r.word = "new";
          r.note = "10694 zero bytes";
        } else {
          r.word = std::to_string(item.size);
          r.note = "zero bytes";
        }
        // Keeps a pointer into r.word, so the word must be set before this line and left alone
        // after it.
        r.fields[r.count++] = Field{Field::kWord, r.word.c_str(), 0, nullptr, 0, false};
      }
      break;
    }
    case Item::kRaw:
      r.keyword = r.jsonName = "raw";
      addBytes(r, Field::kBareHex, "hex", p, item.size);
      break;
  }
}

std::string textLine(const Item& item) {
  RecordFields r;
  fieldsOf(item, r);
  // Builds a line that buildLine accepts again, such as: data line=12 kind=5 top=0 link=0
  // amount=-150
  std::string s = r.keyword;
  for (size_t i = 0; i < r.count; ++i) {
    const Field& f = r.fields[i];
    std::string named = std::string(" ") + f.name + "=";
    switch (f.kind) {
      case Field::kNumber: s += named + std::to_string(f.number); break;
      case Field::kType: s += named + typeText(static_cast<uint8_t>(f.number)); break;
      // Every string drops its trailing zero bytes: building pads fixed-size
      // fields with them, and a value's text or box holds none.
      case Field::kText: s += named + quoted(f.bytes, f.size, true); break;
      case Field::kHex: s += named + hexOf(f.bytes, f.size); break;
      case Field::kBareHex: s += " " + hexOf(f.bytes, f.size); break;
      case Field::kFlag: break;
      case Field::kWord: s += std::string(" ") + f.name; break;
    }
  }
  // Notes and damage follow a '#', where tokenize stops, so they have no effect when the dump is
  // read back.
  if (!r.note.empty()) s += "  # " + r.note;
  if (!item.damage.empty()) s += "  # damaged: " + item.damage;
  return s;
}

std::string jsonLine(const Item& item) {
  RecordFields r;
  fieldsOf(item, r);
  // The size is more than information: textLineOfJson rebuilds an all-zero trailer from it, as
  // JSON lists no word for one.
  std::string s = "{\"offset\":" + std::to_string(item.offset) + ",\"size\":" + std::to_string(item.size) +
                  ",\"record\":\"" + r.jsonName + "\"";
  for (size_t i = 0; i < r.count; ++i) {
    const Field& f = r.fields[i];
    std::string named = std::string(",\"") + f.name + "\":";
    switch (f.kind) {
      case Field::kNumber:
      case Field::kType: s += named + std::to_string(f.number); break;
      case Field::kText:
        s += named + jsonString(f.bytes, f.size, f.trimZeros);
        // The exact bytes, untrimmed, go beside the readable characters: text "AB" adds
        // "textHex":"4142". Reading back uses this member.
        s += std::string(",\"") + f.name + "Hex\":\"" + hexOf(f.bytes, f.size) + "\"";
        break;
      case Field::kHex:
      case Field::kBareHex: s += named + "\"" + hexOf(f.bytes, f.size) + "\""; break;
      case Field::kFlag: s += named + (f.number != 0 ? "true" : "false"); break;
      case Field::kWord: break;
    }
  }
  if (!item.damage.empty()) {
    // Goes through jsonString because the reason may hold quotes or backslashes that would break
    // the object.
    s += ",\"damaged\":" + jsonString(reinterpret_cast<const uint8_t*>(item.damage.data()), item.damage.size(), false);
  }
  return s + "}";
}

// ---------------------------------------------------------------------------
// Parsing

struct Token {
  std::string key;    // empty for a bare word
  std::string value;  // the word, or the value after '='
  bool quoted = false;
};

// Splits and checks one line. Its methods return false after writing a message with the line
// number to the caller's error string, so a handler can stop at the first false and pass it on.
class LineParser {
 public:
  LineParser(int number, std::string& error) : number_(number), error_(error) {}

  // Returns false so that a check can report and leave in one statement.
  bool fail(const std::string& what) {
    error_ = "line " + std::to_string(number_) + ": " + what;
    return false;
  }

  // Splits a line into its keyword and tokens; false on a syntax error.
  bool tokenize(const std::string& line, std::string& keyword, std::vector<Token>& tokens) {
    size_t i = 0;
    bool first = true;
    while (true) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      // A blank or comment line succeeds with an empty keyword, which buildReturnFromText skips. A
      // '\r' counts as a blank, so lines ending in CR LF read the same.
      if (i >= line.size() || line[i] == '#') return true;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '=' &&
             line[i] != '#' && line[i] != '"')
        ++i;
      std::string word = line.substr(start, i - start);
      if (first) {
        // The word is empty when the line begins with '=' or a quote, the two characters that
        // neither a blank nor a comment accounts for.
        if (word.empty()) return fail("a line starts with a keyword, not '" + std::string(1, line[i]) + "'");
        keyword = word;
        first = false;
        // A '=' or quote stuck to the keyword is caught on the next turn, where it has no field
        // name before it.
        continue;
      }
      Token t;
      if (i < line.size() && line[i] == '=') {
        if (word.empty()) return fail("'=' without a field name");
        t.key = word;
        ++i;
        if (i < line.size() && line[i] == '"') {
          if (!readQuoted(line, i, t.value)) return false;
          t.quoted = true;
        } else {
          size_t vs = i;
          while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') ++i;
          // Ends at a blank or '#', so a further '=' belongs to the value: a=b=c gives key a and
          // value b=c.
          t.value = line.substr(vs, i - vs);
          if (t.value.find('"') != std::string::npos) return fail("stray quote in the value of " + t.key);
        }
      } else if (i < line.size() && line[i] == '"') {
        return fail(word.empty() ? "a quoted string needs a field name (name=\"...\")"
                                 : "missing '=' between " + word + " and its string");
      } else {
        t.value = word;
      }
      // Trips just after a closing quote, as in title="A"x; the other paths have already stopped
      // at a blank, a '#' or the end.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
        return fail("missing blank after " + (t.key.empty() ? t.value : t.key));
      }
      tokens.push_back(t);
    }
  }

  // Expects `i` on the opening quote and leaves it behind the closing one. Blanks and '#' inside
  // the string are ordinary characters, and the decoded bytes are added to `out`.
  bool readQuoted(const std::string& line, size_t& i, std::string& out) {
    ++i;  // opening quote
    while (i < line.size() && line[i] != '"') {
      char c = line[i++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // A backslash as the last character leaves the loop and is reported as an unterminated
      // string.
      if (i >= line.size()) break;
      char e = line[i++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        // Stands for one zero byte and takes no further digits: \012 gives a zero followed by the
        // characters 1 and 2.
        case '0': out.push_back('\0'); break;
        case 'x': {
          // Takes exactly two digits, so \x414 is the byte 0x41 followed by the character 4.
          int v = 0;
          for (int k = 0; k < 2; ++k) {
            int d = i < line.size() ? hexDigit(line[i]) : -1;
            if (d < 0) return fail("\\x needs two hex digits");
            v = v * 16 + d;
            ++i;
          }
          out.push_back(static_cast<char>(v));
          break;
        }
        default: return fail(std::string("unknown escape \\") + e);
      }
    }
    if (i >= line.size()) return fail("unterminated string");
    ++i;  // closing quote
    return true;
  }

  // Gives 0 to 15, or -1 for another character. Decimal numbers use it as well, with `number`
  // refusing digits at or above its base.
  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads a signed decimal or 0x number and checks it against low and high, both included: -0x10
  // gives -16, while copy=300 is refused with "must be 0 to 255". `out` is left alone on failure.
  bool number(const Token& t, long long low, long long high, long long& out) {
    const std::string& v = t.value;
    if (t.quoted || v.empty()) return fail(t.key + " needs a number");
    size_t i = 0;
    bool negative = false;
    if (v[0] == '-' || v[0] == '+') {
      negative = v[0] == '-';
      i = 1;
    }
    int base = 10;
    // Needs a character after the 0, so a plain "0" stays decimal. "0x" with nothing behind it
    // fails at the next test.
    if (v.size() > i + 1 && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X')) {
      base = 16;
      i += 2;
    }
    if (i >= v.size()) return fail(t.key + " needs a number, not '" + v + "'");
    long long n = 0;
    for (; i < v.size(); ++i) {
      int d = hexDigit(v[i]);
      if (d < 0 || d >= base) return fail(t.key + " needs a number, not '" + v + "'");
      n = n * base + d;
      // Stops the loop long before n could overflow: at most 2^40 enters the multiplication, and
      // times 16 that is still far below the limit of long long. The ranges the handlers ask for
      // lie well under this cap.
      if (n > (1LL << 40)) return fail(t.key + " is out of range");
    }
    if (negative) n = -n;
    if (n < low || n > high) {
      return fail(t.key + " must be " + std::to_string(low) + " to " + std::to_string(high) + ", not " + v);
    }
    out = n;
    return true;
  }

  // Appends to `out` without clearing it; buildForm relies on that to put extra bytes behind the
  // fixed fields. Digit pairs before a bad one have already been added when it fails.
  bool hexBytes(const std::string& name, const std::string& v, Bytes& out) {
    if (v.size() % 2 != 0) return fail(name + " needs an even count of hex digits");
    for (size_t i = 0; i < v.size(); i += 2) {
      int a = hexDigit(v[i]);
      int b = hexDigit(v[i + 1]);
      if (a < 0 || b < 0) return fail(name + " holds a character that is no hex digit");
      out.push_back(static_cast<uint8_t>(a * 16 + b));
    }
    return true;
  }

  bool hexField(const Token& t, Bytes& out) {
    if (t.quoted) return fail(t.key + " takes hex bytes, not a string");
    return hexBytes(t.key, t.value, out);
  }

  // A fixed-size field from hex (zero padded).
  template <size_t N>
  bool hexInto(const Token& t, std::array<uint8_t, N>& out) {
    // Decoded aside first, so `out` changes only once the count is known to fit. With N = 4, 0102
    // becomes 01 02 00 00.
    Bytes b;
    if (!hexField(t, b)) return false;
    if (b.size() > N) return fail(t.key + " holds at most " + std::to_string(N) + " bytes");
    out.fill(0);
    std::copy(b.begin(), b.end(), out.begin());
    return true;
  }

  // A fixed-size field from a string (zero padded).
  bool textInto(const Token& t, uint8_t* out, size_t n) {
    if (!t.quoted) return fail(t.key + " takes a quoted string");
    // Counted after the escapes are decoded, so \x41 is one character. A string of exactly n fills
    // the field and leaves no closing zero.
    if (t.value.size() > n) return fail(t.key + " holds at most " + std::to_string(n) + " characters");
    std::fill(out, out + n, 0);
    std::copy(t.value.begin(), t.value.end(), out);
    return true;
  }

  // Each field once, and only the fields the keyword knows.
  bool fields(const std::string& keyword, const std::vector<Token>& tokens, std::initializer_list<const char*> known,
              std::map<std::string, Token>& out) {
    // Moves the tokens into a map by name. Handlers test count() before using [], because [] would
    // add an empty token that later tests take for a given field.
    for (const Token& t : tokens) {
      if (t.key.empty()) return fail("unexpected word '" + t.value + "' in a " + keyword + " line");
      bool ok = false;
      for (const char* k : known) ok = ok || t.key == k;
      if (!ok) return fail("unknown field '" + t.key + "' in a " + keyword + " line");
      // emplace refuses a key that is already there, which is how a repeated field is noticed.
      if (!out.emplace(t.key, t).second) return fail("field " + t.key + " given twice");
    }
    return true;
  }

 private:
  int number_;
  std::string& error_;
};

// The length written counts itself and the type byte: a body of 4 bytes gives 7, an empty one 3.
// The body may not exceed kMaxBody, or the cast to 16 bits would cut the length; handlers that
// take hex or text of free length check this first.
void appendRecord(Bytes& out, uint8_t type, const Bytes& body) {
  uint8_t frame[kLengthFieldSize + 1];
  putU16(frame, static_cast<uint16_t>(kLengthFieldSize + 1 + body.size()));
  frame[kLengthFieldSize] = type;
  out.insert(out.end(), frame, frame + sizeof frame);
  out.insert(out.end(), body.begin(), body.end());
}

// 65535 less two length bytes and one type byte leaves 65532.
constexpr size_t kMaxBody = 0xFFFF - kLengthFieldSize - 1;  // after the type byte

// One handler per line keyword: each checks the line's fields and appends
// its bytes to `out`.
using Fields = std::map<std::string, Token>;

bool buildHeader(LineParser& lp, const std::vector<Token>& tokens, Bytes& out) {
  Fields f;
  if (!lp.fields("header", tokens, {"stamp", "carried"}, f)) return false;
  // Fields not given stay zero, so a bare "header" line is valid.
  std::array<uint8_t, kCreatorStampSize> stamp{};
  std::array<uint8_t, kHeaderCarriedSize> carried{};
  if (f.count("stamp") && !lp.textInto(f["stamp"], stamp.data(), stamp.size())) return false;
  if (f.count("carried") && !lp.hexInto(f["carried"], carried)) return false;
  Bytes body(stamp.begin(), stamp.end());
  body.insert(body.end(), carried.begin(), carried.end());
  appendRecord(out, kHeaderType, body);
  return true;
}

bool buildForm(LineParser& lp, const std::vector<Token>& tokens, Bytes& out) {
  Fields f;
  if (!lp.fields("form", tokens,
                 {"code", "copy", "parentCode", "parentCopy", "parentLine", "secondParentLine", "shortText", "carried8",
                  "nextCopy", "status", "title", "carried32", "carried34", "carried36", "extra"},
                 f))
    return false;
  if (!f.count("code")) return lp.fail("a form line needs code=");
  FormEntry e{};
  // A form line without copy= means copy 1; the other fields left out are zero.
  e.copy = 1;
  struct U8Field {
    const char* name;
    uint8_t* field;
  };
  // Ties the names of the one-byte fields to their places in the entry, so that they share one
  // range check of 0 to 255.
  for (U8Field u : {U8Field{"code", &e.formCode}, U8Field{"copy", &e.copy}, U8Field{"parentCode", &e.parentCode},
                    U8Field{"parentCopy", &e.parentCopy}, U8Field{"parentLine", &e.parentLine},
                    U8Field{"secondParentLine", &e.secondParentLine}, U8Field{"nextCopy", &e.nextCopy},
                    U8Field{"status", &e.status}}) {
    if (!f.count(u.name)) continue;
    long long n = 0;
    if (!lp.number(f[u.name], 0, 255, n)) return false;
    *u.field = static_cast<uint8_t>(n);
  }
  if (f.count("shortText") && !lp.textInto(f["shortText"], e.shortText.data(), e.shortText.size())) return false;
  if (f.count("title") && !lp.textInto(f["title"], e.title.data(), e.title.size())) return false;
  if (f.count("carried8") && !lp.hexInto(f["carried8"], e.carried8)) return false;
  if (f.count("carried32") && !lp.hexInto(f["carried32"], e.carried32)) return false;
  if (f.count("carried34") && !lp.hexInto(f["carried34"], e.carried34)) return false;
  if (f.count("carried36") && !lp.hexInto(f["carried36"], e.carried36)) return false;
  // putFormEntry works on a whole record, so one is laid out with a zeroed frame; the frame is
  // then cut off, as appendRecord writes its own.
  Bytes record(kFormRecordSize, 0);
  putFormEntry(record.data(), e);
  Bytes body(record.begin() + kFormEntryOffset, record.end());
  // Added behind the fixed fields, where fieldsOf finds it as the bytes past kFormRecordSize.
  if (f.count("extra") && !lp.hexField(f["extra"], body)) return false;
  if (body.size() > kMaxBody) return lp.fail("the record is longer than 65535 bytes");
  appendRecord(out, kFormType, body);
  return true;
}

bool buildData(LineParser& lp, const std::vector<Token>& tokens, Bytes& out) {
  Fields f;
  if (!lp.fields("data", tokens, {"line", "kind", "top", "link", "amount", "text", "box", "hex"}, f)) return false;
  if (!f.count("line")) return lp.fail("a data line needs line=");
  // No value at all is allowed and gives a data record that ends after its link byte.
  int values = static_cast<int>(f.count("amount") + f.count("text") + f.count("box") + f.count("hex"));
  if (values > 1) return lp.fail("a data line holds one value: amount=, text=, box= or hex=");
  // Body offsets are record offsets less the 3 bytes of the frame: line number at 0 and 1,
  // attribute at 2, link at 3, then the value.
  Bytes body(kValueOffset - 3, 0);
  long long line = 0;
  if (!lp.number(f["line"], 0, 0xFFFF, line)) return false;
  putU16(body.data(), static_cast<uint16_t>(line));
  // An amount defaults to kind 5 because readingOf shows four bytes as an amount from that kind
  // on. A kind given explicitly wins, and below 5 the same bytes no longer dump as amount=.
  long long kind = f.count("amount") ? 5 : 0;
  long long top = 0;
  long long link = 0;
  if (f.count("kind") && !lp.number(f["kind"], 0, 127, kind)) return false;
  if (f.count("top") && !lp.number(f["top"], 0, 1, top)) return false;
  if (f.count("link") && !lp.number(f["link"], 0, 255, link)) return false;
  // The reverse of the split in fieldsOf: kind 5 with top 1 gives 0x85. The range checks above
  // keep kind out of the top bit.
  body[2] = static_cast<uint8_t>(kind | (top << 7));
  body[3] = static_cast<uint8_t>(link);
  if (f.count("amount")) {
    long long amount = 0;
    if (!lp.number(f["amount"], INT32_MIN, INT32_MAX, amount)) return false;
    uint8_t bytes[4];
    putI32(bytes, static_cast<int32_t>(amount));
    body.insert(body.end(), bytes, bytes + 4);
  } else if (f.count("text")) {
    const Token& t = f["text"];
    if (!t.quoted) return lp.fail("text takes a quoted string");
    body.insert(body.end(), t.value.begin(), t.value.end());
    body.push_back(0);
  } else if (f.count("box")) {
    const Token& t = f["box"];
    // Counted after decoding, so box="\x59" is one character too.
    if (!t.quoted || t.value.size() != 1) return lp.fail("box takes one character in quotes, as box=\"Y\"");
    body.push_back(static_cast<uint8_t>(t.value[0]));
  } else if (f.count("hex") && !lp.hexField(f["hex"], body)) {
    return false;
  }
  if (body.size() > kMaxBody) return lp.fail("the record is longer than 65535 bytes");
  appendRecord(out, kDataType, body);
  return true;
}

// The empty list of known fields makes a token on an end line an error.
bool buildEnd(LineParser& lp, const std::vector<Token>& tokens, Bytes& out) {
  Fields f;
  if (!lp.fields("end", tokens, {}, f)) return false;
  appendRecord(out, kEndType, {});
  return true;
}

// The trailer is no record: its bytes go straight to `out`, without length or type.
bool buildTrailer(LineParser& lp, const std::vector<Token>& tokens, Bytes& out) {
  if (tokens.size() != 1) return lp.fail("trailer takes one of: old, new, a size, hex=...");
  const Token& t = tokens[0];
  if (t.key == "hex") return lp.hexField(t, out);
  if (!t.key.empty()) return lp.fail("unknown field '" + t.key + "' in a trailer line");
  size_t size = 0;
  if (t.value == "old") {
    size = kOldTrailerSize;
  } else if (t.value == "new") {
    size = kNewTrailerSize;
  } else {
    // The bare word has no key, so a copy gets one for the messages of `number` to name. Sizes up
    // to 16777216 are taken.
    Token sized = t;
    sized.key = "trailer size";
    long long n = 0;
    if (!lp.number(sized, 0, 1 << 24, n)) return false;
    size = static_cast<size_t>(n);
  }
  out.insert(out.end(), size, 0);
  return true;
}

bool buildRecord(LineParser& lp, const std::vector<Token>& tokens, Bytes& out) {
  Fields f;
  if (!lp.fields("record", tokens, {"type", "hex"}, f)) return false;
  if (!f.count("type")) return lp.fail("a record line needs type=");
  const Token& t = f["type"];
  uint8_t type = 0;
  // A single character other than a digit is the type byte itself, so type=A means 65 and not hex
  // 10. Digits and longer values are read as numbers.
  if (t.value.size() == 1 && !(t.value[0] >= '0' && t.value[0] <= '9')) {
    type = static_cast<uint8_t>(t.value[0]);
  } else {
    long long n = 0;
    if (!lp.number(t, 0, 255, n)) return false;
    type = static_cast<uint8_t>(n);
  }
  Bytes body;
  if (f.count("hex") && !lp.hexField(f["hex"], body)) return false;
  if (body.size() > kMaxBody) return lp.fail("the record is longer than 65535 bytes");
  appendRecord(out, type, body);
  return true;
}

// Words are joined in order, so "raw 0a 0b" adds the same two bytes as "raw 0a0b". No frame is
// added and nothing is checked but the digits.
bool buildRaw(LineParser& lp, const std::vector<Token>& tokens, Bytes& out) {
  for (const Token& t : tokens) {
    if (!t.key.empty()) return lp.fail("raw takes hex bytes only");
    if (!lp.hexBytes("raw", t.value, out)) return false;
  }
  return true;
}

struct LineKind {
  const char* keyword;
  bool (*build)(LineParser& lp, const std::vector<Token>& tokens, Bytes& out);
};

// A new line type needs a handler and a row here, under the keyword that fieldsOf gives it.
constexpr LineKind kLineKinds[] = {
    {"header", buildHeader}, {"form", buildForm},     {"data", buildData}, {"end", buildEnd},
    {"trailer", buildTrailer}, {"record", buildRecord}, {"raw", buildRaw},
};

bool buildLine(LineParser& lp, const std::string& keyword, const std::vector<Token>& tokens, Bytes& out) {
  for (const LineKind& kind : kLineKinds) {
    if (keyword == kind.keyword) return kind.build(lp, tokens, out);
  }
  return lp.fail("unknown line type '" + keyword + "'");
}

}  // namespace

// Stops at the first bad line; `out` then still holds the bytes of the lines before it, so use it
// only when this returns true.
bool buildReturnFromText(const std::string& text, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  error.clear();
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Steps over the newline. For a last line without one this lands past the end, which also ends
    // the loop.
    start = end + 1;
    // Counts blank and comment lines too, so that the number in a message matches the input.
    ++number;
    LineParser lp(number, error);
    std::string keyword;
    std::vector<Token> tokens;
    if (!lp.tokenize(line, keyword, tokens)) return false;
    if (keyword.empty()) continue;
    if (!buildLine(lp, keyword, tokens, out)) return false;
  }
  return true;
}

std::string dumpReturnAsText(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (const Item& item : itemsOf(bytes)) s += textLine(item) + "\n";
  return s;
}

// Writes one object per line with no array around them, which is the shape buildReturnFromJson
// splits at newlines.
std::string dumpReturnAsJson(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (const Item& item : itemsOf(bytes)) s += jsonLine(item) + "\n";
  return s;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.insert(out.end(), chunk, chunk + n);
  // fread gives 0 both at the end of the file and on an error, and ferror tells the two apart.
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  const int reason = errno;
  std::fclose(file);
  if (failed) {
    error = "cannot read " + path + ": " + std::strerror(reason);
    return false;
  }
  return true;
}

namespace {

// One member of a JSON object of the dump: a string (its text, undecoded
// past the escapes that matter here), a number or true/false.
struct JsonMember {
  std::string text;
  bool isString = false;
};

// Reads one flat JSON object, as dump --json writes them, into its members.
bool readJsonObject(const std::string& line, std::map<std::string, JsonMember>& members, std::string& why) {
  size_t i = 0;
  auto blanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
  };
  auto readString = [&](std::string& out) {
    if (i >= line.size() || line[i] != '"') return false;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\') {
        if (++i >= line.size()) return false;
        // Only the hex members are read back; other escapes keep a marker.
        out.push_back(line[i] == '"' || line[i] == '\\' ? line[i] : '?');
      } else {
        out.push_back(line[i]);
      }
    }
    if (i >= line.size()) return false;
    ++i;
    return true;
  };
  blanks();
  // The comma expression sets the reason and then returns false; the other failures here use the
  // same form.
  if (i >= line.size() || line[i] != '{') return why = "a JSON object starts with {", false;
  ++i;
  for (;;) {
    blanks();
    // Reached for an empty object, and also after a trailing comma.
    if (i < line.size() && line[i] == '}') break;
    std::string key;
    JsonMember value;
    if (!readString(key)) return why = "a member name in quotes expected", false;
    blanks();
    if (i >= line.size() || line[i] != ':') return why = "':' expected after \"" + key + "\"", false;
    ++i;
    blanks();
    if (i < line.size() && line[i] == '"') {
      value.isString = true;
      if (!readString(value.text)) return why = "unterminated string in \"" + key + "\"", false;
    } else {
      while (i < line.size() && line[i] != ',' && line[i] != '}' && line[i] != ' ') value.text.push_back(line[i++]);
      // Numbers and true or false are kept as written; whether a number is valid is decided later,
      // when LineParser reads the text line.
      if (value.text.empty()) return why = "no value for \"" + key + "\"", false;
    }
    // If a name is repeated the last value wins, unlike in the text form, which refuses a second
    // one.
    members[key] = value;
    blanks();
    if (i < line.size() && line[i] == ',') {
      ++i;
      continue;
    }
    if (i < line.size() && line[i] == '}') break;
    return why = "',' or '}' expected", false;
  }
  ++i;
  blanks();
  if (i != line.size()) return why = "text after the object", false;
  return true;
}

// Hex digits as a quoted text-form string of \xHH escapes.
std::string escapedHex(const std::string& hex) {
  // "4142" becomes "\x41\x42". The digits are not checked here; readQuoted refuses a pair that is
  // not hex.
  std::string s = "\"";
  for (size_t i = 0; i + 1 < hex.size(); i += 2) s += "\\x" + hex.substr(i, 2);
  return s + "\"";
}

// The text-form line of one object of dump --json; text fields are taken
// from their exact bytes (NAMEHex), so the bytes come back unchanged.
bool textLineOfJson(const std::map<std::string, JsonMember>& m, std::string& line, std::string& why) {
  auto has = [&](const char* key) { return m.count(key) > 0; };
  auto get = [&](const char* key) { return has(key) ? m.at(key).text : std::string(); };
  // A missing member gives an empty string, so the field is left off the line and the handler's
  // default or error applies.
  auto field = [&](const char* key) { return has(key) ? std::string(" ") + key + "=" + get(key) : std::string(); };
  // Reads the Hex member alone: editing "title" in a dump has no effect, while editing "titleHex"
  // does.
  auto textField = [&](const char* key) {
    std::string hexKey = std::string(key) + "Hex";
    return has(hexKey.c_str()) ? std::string(" ") + key + "=" + escapedHex(get(hexKey.c_str())) : std::string();
  };
  // Members not asked for below, such as offset, damaged and zero, are ignored.
  const std::string record = get("record");
  if (record == "header") {
    line = "header" + textField("stamp") + field("carried");
  } else if (record == "form") {
    line = "form" + field("code") + field("copy") + field("parentCode") + field("parentCopy") + field("parentLine") +
           field("secondParentLine") + textField("shortText") + field("carried8") + field("nextCopy") +
           field("status") + textField("title") + field("carried32") + field("carried34") + field("carried36") +
           field("extra");
  } else if (record == "data") {
    line = "data" + field("line") + field("kind") + field("top") + field("link") + field("amount") +
           textField("text") + textField("box") + field("hex");
  } else if (record == "end") {
    line = "end";
  } else if (record == "other") {
    // The one kind whose names differ between the formats: "other" in JSON is "record" in the text
    // form.
    line = "record" + field("type") + field("hex");
  } else if (record == "trailer") {
    // Without hex the trailer is all zeros, so its size is enough: a size of 100 gives "trailer
    // 100".
    line = has("hex") ? "trailer" + field("hex") : "trailer " + get("size");
  } else if (record == "raw") {
    line = "raw " + get("hex");
  } else {
    why = "unknown record \"" + record + "\"";
    return false;
  }
  return true;
}

// No text-form keyword starts with '{', so the first character that is not blank decides. Empty
// input counts as text and builds an empty return.
bool looksLikeJson(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string::npos && text[first] == '{';
}

}  // namespace

bool buildReturnFromJson(const std::string& json, std::vector<uint8_t>& out, std::string& error) {
  // One text-form line for every JSON line, so that line numbers agree.
  std::string text;
  size_t start = 0;
  int number = 0;
  while (start < json.size()) {
    size_t end = json.find('\n', start);
    if (end == std::string::npos) end = json.size();
    std::string line = json.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      text += "\n";
      continue;
    }
    std::map<std::string, JsonMember> members;
    std::string textLine, why;
    if (!readJsonObject(line, members, why) || !textLineOfJson(members, textLine, why)) {
      // Conversion fails before the builder has run, so `out` is still as the caller passed it.
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    text += textLine + "\n";
  }
  // Ranges, missing fields and unknown values are checked here, by the same handlers as for text
  // input.
  return buildReturnFromText(text, out, error);
}

bool buildReturnFromFile(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, bytes, error)) return false;
  std::string text(bytes.begin(), bytes.end());
  if (!(looksLikeJson(text) ? buildReturnFromJson(text, out, error) : buildReturnFromText(text, out, error))) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace rollfwd
