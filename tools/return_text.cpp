#include "tools/return_text.h"

#include <cstdio>
#include <map>

#include "host/cp437.h"
#include "returns/byte_order.h"
#include "returns/form_directory.h"
#include "returns/record_format.h"
#include "returns/records.h"

namespace rollfwd {

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Printing

const char kHexDigits[] = "0123456789abcdef";

// Header bytes 11-40, carried unchanged by the converter.
constexpr size_t kHeaderCarriedOffset = kCreatorStampOffset + kCreatorStampSize;
constexpr size_t kHeaderCarriedSize = kHeaderRecordSize - kHeaderCarriedOffset;

std::string hexOf(const uint8_t* p, size_t n) {
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kHexDigits[p[i] >> 4]);
    s.push_back(kHexDigits[p[i] & 15]);
  }
  return s;
}

template <size_t N>
std::string hexOf(const std::array<uint8_t, N>& a) {
  return hexOf(a.data(), N);
}

// A quoted string of n bytes. In the text form every byte outside printable
// ASCII is escaped as \xHH; in JSON the bytes are code page 437 text: bytes
// from 0x80 on become the Unicode characters they show as (UTF-8), control
// codes \u00HH. Trailing zero bytes can be left to the padding of fixed-size
// fields.
std::string quotedAs(const uint8_t* p, size_t n, bool trimZeros, bool json) {
  if (trimZeros) {
    while (n > 0 && p[n - 1] == 0) --n;
  }
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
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

template <size_t N>
std::string quoted(const std::array<uint8_t, N>& a) {
  return quoted(a.data(), N, true);
}

template <size_t N>
std::string jsonString(const std::array<uint8_t, N>& a) {
  return jsonString(a.data(), N, true);
}

// Type bytes print as the character where that reads back unambiguously.
std::string typeText(uint8_t type) {
  if (type > 0x20 && type < 0x7F && type != '"' && type != '#' && type != '=' && type != '\\' &&
      !(type >= '0' && type <= '9')) {
    return std::string(1, static_cast<char>(type));
  }
  return std::to_string(type);
}

// One record as the dump sees it; both printers render these.
struct Item {
  enum Kind { kHeader, kForm, kData, kEnd, kRecord, kTrailer, kRaw } kind;
  size_t offset = 0;
  const uint8_t* p = nullptr;  // the record's bytes, length field included
  size_t size = 0;
  std::string damage;  // why the readers refuse it, if they do
};

// How a data record's value reads.
enum class ValueReading { kEmpty, kAmount, kBox, kText, kHex };

ValueReading readingOf(uint8_t kind, const uint8_t* value, size_t n) {
  if (n == 0) return ValueReading::kEmpty;
  if (kind >= 5 && n == 4) return ValueReading::kAmount;
  if (n == 1 && value[0] != 0) return ValueReading::kBox;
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

std::vector<Item> itemsOf(const Bytes& bytes) {
  std::vector<Item> items;
  const uint8_t* base = bytes.data();
  size_t size = bytes.size();
  size_t at = 0;
  if (size == 0) return items;

  if (size >= kHeaderRecordSize && getU16(base) == kHeaderRecordSize && base[2] == kHeaderType) {
    items.push_back({Item::kHeader, 0, base, kHeaderRecordSize, ""});
  } else {
    size_t n = size < kHeaderRecordSize ? size : kHeaderRecordSize;
    items.push_back({Item::kRaw, 0, base, n, n < kHeaderRecordSize ? "shorter than a header" : "not a header record"});
  }
  at = items.back().size;

  while (at < size) {
    size_t left = size - at;
    const uint8_t* p = base + at;
    if (left < kLengthFieldSize) {
      items.push_back({Item::kRaw, at, p, left, "a stray byte where a length field would start"});
      break;
    }
    size_t length = getU16(p);
    if (length <= kLengthFieldSize) {
      items.push_back({Item::kRaw, at, p, left, "length field " + std::to_string(length) + " below 3"});
      break;
    }
    if (length > left) {
      items.push_back({Item::kRaw, at, p, left,
                       "record of " + std::to_string(length) + " bytes cut short at " + std::to_string(left)});
      break;
    }
    uint8_t type = p[2];
    Item item{Item::kRecord, at, p, length, ""};
    if (length - kLengthFieldSize > kRecordBufferSize) item.damage = "body over 200 bytes";
    if (type == kFormType) {
      if (length >= kFormRecordSize) {
        item.kind = Item::kForm;
      } else {
        item.damage = "form record shorter than 41 bytes";
      }
    } else if (type == kDataType) {
      if (length >= kDataRecordMinSize) {
        item.kind = Item::kData;
      } else {
        item.damage = "data record shorter than 7 bytes";
      }
    } else if (type == kEndType && length == kEndRecordSize) {
      item.kind = Item::kEnd;
    }
    items.push_back(item);
    at += length;
    if (type == kEndType) {
      items.push_back({Item::kTrailer, at, base + at, size - at, ""});
      at = size;
    }
  }
  return items;
}

std::string textLine(const Item& item) {
  const uint8_t* p = item.p;
  std::string s;
  switch (item.kind) {
    case Item::kHeader:
      s = "header stamp=" + quoted(p + kCreatorStampOffset, kCreatorStampSize, true) +
          " carried=" + hexOf(p + kHeaderCarriedOffset, kHeaderCarriedSize);
      break;
    case Item::kForm: {
      FormEntry e = formEntryOf(p);
      s = "form code=" + std::to_string(e.formCode) + " copy=" + std::to_string(e.copy) +
          " parentCode=" + std::to_string(e.parentCode) + " parentCopy=" + std::to_string(e.parentCopy) +
          " parentLine=" + std::to_string(e.parentLine) + " secondParentLine=" + std::to_string(e.secondParentLine) +
          " shortText=" + quoted(e.shortText) + " carried8=" + hexOf(e.carried8) +
          " nextCopy=" + std::to_string(e.nextCopy) + " status=" + std::to_string(e.status) +
          " title=" + quoted(e.title) + " carried32=" + hexOf(e.carried32) + " carried34=" + hexOf(e.carried34) +
          " carried36=" + hexOf(e.carried36);
      if (item.size > kFormRecordSize) s += " extra=" + hexOf(p + kFormRecordSize, item.size - kFormRecordSize);
      break;
    }
    case Item::kData: {
      uint8_t attribute = p[kAttributeOffset];
      uint8_t kind = attribute & 0x7F;
      s = "data line=" + std::to_string(getU16(p + kLineNumberOffset)) + " kind=" + std::to_string(kind) +
          " top=" + std::to_string(attribute >> 7) + " link=" + std::to_string(p[kLinkOffset]);
      const uint8_t* value = p + kValueOffset;
      size_t n = item.size - kValueOffset;
      switch (readingOf(kind, value, n)) {
        case ValueReading::kEmpty: break;
        case ValueReading::kAmount: s += " amount=" + std::to_string(getI32(value)); break;
        case ValueReading::kBox: s += " box=" + quoted(value, 1, false); break;
        case ValueReading::kText: s += " text=" + quoted(value, n - 1, false); break;
        case ValueReading::kHex: s += " hex=" + hexOf(value, n); break;
      }
      break;
    }
    case Item::kEnd: s = "end"; break;
    case Item::kRecord:
      s = "record type=" + typeText(p[2]) + " hex=" + hexOf(p + 3, item.size - 3);
      break;
    case Item::kTrailer:
      if (!allZero(p, item.size)) {
        s = "trailer hex=" + hexOf(p, item.size) + "  # " + std::to_string(item.size) + " bytes, not all zero";
      } else if (item.size == kOldTrailerSize) {
        s = "trailer old  # 9792 zero bytes";
      } else if (item.size == kNewTrailerSize) {
        s = "trailer new  # 10694 zero bytes";
      } else {
        s = "trailer " + std::to_string(item.size) + "  # zero bytes";
      }
      break;
    case Item::kRaw: s = "raw " + hexOf(p, item.size); break;
  }
  if (!item.damage.empty()) s += "  # damaged: " + item.damage;
  return s;
}

std::string jsonLine(const Item& item) {
  const uint8_t* p = item.p;
  std::string s = "{\"offset\":" + std::to_string(item.offset) + ",\"size\":" + std::to_string(item.size);
  auto num = [&s](const char* name, long v) { s += std::string(",\"") + name + "\":" + std::to_string(v); };
  auto str = [&s](const char* name, const std::string& v) { s += std::string(",\"") + name + "\":" + v; };
  auto hex = [&s](const char* name, const std::string& v) { s += std::string(",\"") + name + "\":\"" + v + "\""; };
  // A text field as characters, and its exact bytes beside it as NAMEHex.
  auto text = [&](const char* name, const uint8_t* bytes, size_t n, bool trimZeros) {
    str(name, jsonString(bytes, n, trimZeros));
    hex((std::string(name) + "Hex").c_str(), hexOf(bytes, n));
  };
  switch (item.kind) {
    case Item::kHeader:
      str("record", "\"header\"");
      text("stamp", p + kCreatorStampOffset, kCreatorStampSize, false);
      hex("carried", hexOf(p + kHeaderCarriedOffset, kHeaderCarriedSize));
      break;
    case Item::kForm: {
      FormEntry e = formEntryOf(p);
      str("record", "\"form\"");
      num("code", e.formCode);
      num("copy", e.copy);
      num("parentCode", e.parentCode);
      num("parentCopy", e.parentCopy);
      num("parentLine", e.parentLine);
      num("secondParentLine", e.secondParentLine);
      text("shortText", e.shortText.data(), e.shortText.size(), true);
      hex("carried8", hexOf(e.carried8));
      num("nextCopy", e.nextCopy);
      num("status", e.status);
      text("title", e.title.data(), e.title.size(), true);
      hex("carried32", hexOf(e.carried32));
      hex("carried34", hexOf(e.carried34));
      hex("carried36", hexOf(e.carried36));
      if (item.size > kFormRecordSize) hex("extra", hexOf(p + kFormRecordSize, item.size - kFormRecordSize));
      break;
    }
    case Item::kData: {
      uint8_t kind = p[kAttributeOffset] & 0x7F;
      str("record", "\"data\"");
      num("line", getU16(p + kLineNumberOffset));
      num("kind", kind);
      num("top", p[kAttributeOffset] >> 7);
      num("link", p[kLinkOffset]);
      const uint8_t* value = p + kValueOffset;
      size_t n = item.size - kValueOffset;
      switch (readingOf(kind, value, n)) {
        case ValueReading::kEmpty: break;
        case ValueReading::kAmount: num("amount", getI32(value)); break;
        case ValueReading::kBox: text("box", value, 1, false); break;
        case ValueReading::kText: text("text", value, n - 1, false); break;
        case ValueReading::kHex: hex("hex", hexOf(value, n)); break;
      }
      break;
    }
    case Item::kEnd: str("record", "\"end\""); break;
    case Item::kRecord:
      str("record", "\"other\"");
      num("type", p[2]);
      hex("hex", hexOf(p + 3, item.size - 3));
      break;
    case Item::kTrailer:
      str("record", "\"trailer\"");
      str("zero", allZero(p, item.size) ? "true" : "false");
      if (!allZero(p, item.size)) hex("hex", hexOf(p, item.size));
      break;
    case Item::kRaw:
      str("record", "\"raw\"");
      hex("hex", hexOf(p, item.size));
      break;
  }
  if (!item.damage.empty()) str("damaged", jsonString(reinterpret_cast<const uint8_t*>(item.damage.data()),
                                                       item.damage.size(), false));
  return s + "}";
}

// ---------------------------------------------------------------------------
// Parsing

struct Token {
  std::string key;    // empty for a bare word
  std::string value;  // the word, or the value after '='
  bool quoted = false;
};

class LineParser {
 public:
  LineParser(int number, std::string& error) : number_(number), error_(error) {}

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
      if (i >= line.size() || line[i] == '#') return true;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '=' &&
             line[i] != '#' && line[i] != '"')
        ++i;
      std::string word = line.substr(start, i - start);
      if (first) {
        if (word.empty()) return fail("a line starts with a keyword, not '" + std::string(1, line[i]) + "'");
        keyword = word;
        first = false;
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
          t.value = line.substr(vs, i - vs);
          if (t.value.find('"') != std::string::npos) return fail("stray quote in the value of " + t.key);
        }
      } else if (i < line.size() && line[i] == '"') {
        return fail(word.empty() ? "a quoted string needs a field name (name=\"...\")"
                                 : "missing '=' between " + word + " and its string");
      } else {
        t.value = word;
      }
      if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
        return fail("missing blank after " + (t.key.empty() ? t.value : t.key));
      }
      tokens.push_back(t);
    }
  }

  bool readQuoted(const std::string& line, size_t& i, std::string& out) {
    ++i;  // opening quote
    while (i < line.size() && line[i] != '"') {
      char c = line[i++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i >= line.size()) break;
      char e = line[i++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '0': out.push_back('\0'); break;
        case 'x': {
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

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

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
      if (n > (1LL << 40)) return fail(t.key + " is out of range");
    }
    if (negative) n = -n;
    if (n < low || n > high) {
      return fail(t.key + " must be " + std::to_string(low) + " to " + std::to_string(high) + ", not " + v);
    }
    out = n;
    return true;
  }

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
    if (t.value.size() > n) return fail(t.key + " holds at most " + std::to_string(n) + " characters");
    std::fill(out, out + n, 0);
    std::copy(t.value.begin(), t.value.end(), out);
    return true;
  }

  // Each field once, and only the fields the keyword knows.
  bool fields(const std::string& keyword, const std::vector<Token>& tokens, std::initializer_list<const char*> known,
              std::map<std::string, Token>& out) {
    for (const Token& t : tokens) {
      if (t.key.empty()) return fail("unexpected word '" + t.value + "' in a " + keyword + " line");
      bool ok = false;
      for (const char* k : known) ok = ok || t.key == k;
      if (!ok) return fail("unknown field '" + t.key + "' in a " + keyword + " line");
      if (!out.emplace(t.key, t).second) return fail("field " + t.key + " given twice");
    }
    return true;
  }

 private:
  int number_;
  std::string& error_;
};

void appendRecord(Bytes& out, uint8_t type, const Bytes& body) {
  uint8_t frame[kLengthFieldSize + 1];
  putU16(frame, static_cast<uint16_t>(kLengthFieldSize + 1 + body.size()));
  frame[kLengthFieldSize] = type;
  out.insert(out.end(), frame, frame + sizeof frame);
  out.insert(out.end(), body.begin(), body.end());
}

constexpr size_t kMaxBody = 0xFFFF - kLengthFieldSize - 1;  // after the type byte

bool buildLine(LineParser& lp, const std::string& keyword, const std::vector<Token>& tokens, Bytes& out) {
  std::map<std::string, Token> f;
  long long n = 0;
  if (keyword == "header") {
    if (!lp.fields(keyword, tokens, {"stamp", "carried"}, f)) return false;
    std::array<uint8_t, kCreatorStampSize> stamp{};
    std::array<uint8_t, kHeaderCarriedSize> carried{};
    if (f.count("stamp") && !lp.textInto(f["stamp"], stamp.data(), stamp.size())) return false;
    if (f.count("carried") && !lp.hexInto(f["carried"], carried)) return false;
    Bytes body(stamp.begin(), stamp.end());
    body.insert(body.end(), carried.begin(), carried.end());
    appendRecord(out, kHeaderType, body);
    return true;
  }
  if (keyword == "form") {
    if (!lp.fields(keyword, tokens,
                   {"code", "copy", "parentCode", "parentCopy", "parentLine", "secondParentLine", "shortText",
                    "carried8", "nextCopy", "status", "title", "carried32", "carried34", "carried36", "extra"},
                   f))
      return false;
    if (!f.count("code")) return lp.fail("a form line needs code=");
    FormEntry e{};
    e.copy = 1;
    struct U8Field {
      const char* name;
      uint8_t* field;
    };
    for (U8Field u : {U8Field{"code", &e.formCode}, U8Field{"copy", &e.copy}, U8Field{"parentCode", &e.parentCode},
                      U8Field{"parentCopy", &e.parentCopy}, U8Field{"parentLine", &e.parentLine},
                      U8Field{"secondParentLine", &e.secondParentLine}, U8Field{"nextCopy", &e.nextCopy},
                      U8Field{"status", &e.status}}) {
      if (!f.count(u.name)) continue;
      if (!lp.number(f[u.name], 0, 255, n)) return false;
      *u.field = static_cast<uint8_t>(n);
    }
    if (f.count("shortText") && !lp.textInto(f["shortText"], e.shortText.data(), e.shortText.size())) return false;
    if (f.count("title") && !lp.textInto(f["title"], e.title.data(), e.title.size())) return false;
    if (f.count("carried8") && !lp.hexInto(f["carried8"], e.carried8)) return false;
    if (f.count("carried32") && !lp.hexInto(f["carried32"], e.carried32)) return false;
    if (f.count("carried34") && !lp.hexInto(f["carried34"], e.carried34)) return false;
    if (f.count("carried36") && !lp.hexInto(f["carried36"], e.carried36)) return false;
    Bytes record(kFormRecordSize, 0);
    putFormEntry(record.data(), e);
    Bytes body(record.begin() + kFormEntryOffset, record.end());
    if (f.count("extra") && !lp.hexField(f["extra"], body)) return false;
    if (body.size() > kMaxBody) return lp.fail("the record is longer than 65535 bytes");
    appendRecord(out, kFormType, body);
    return true;
  }
  if (keyword == "data") {
    if (!lp.fields(keyword, tokens, {"line", "kind", "top", "link", "amount", "text", "box", "hex"}, f)) return false;
    if (!f.count("line")) return lp.fail("a data line needs line=");
    int values = static_cast<int>(f.count("amount") + f.count("text") + f.count("box") + f.count("hex"));
    if (values > 1) return lp.fail("a data line holds one value: amount=, text=, box= or hex=");
    Bytes body(kValueOffset - 3, 0);
    if (!lp.number(f["line"], 0, 0xFFFF, n)) return false;
    putU16(body.data(), static_cast<uint16_t>(n));
    long long kind = f.count("amount") ? 5 : 0;
    long long top = 0;
    long long link = 0;
    if (f.count("kind") && !lp.number(f["kind"], 0, 127, kind)) return false;
    if (f.count("top") && !lp.number(f["top"], 0, 1, top)) return false;
    if (f.count("link") && !lp.number(f["link"], 0, 255, link)) return false;
    body[2] = static_cast<uint8_t>(kind | (top << 7));
    body[3] = static_cast<uint8_t>(link);
    if (f.count("amount")) {
      if (!lp.number(f["amount"], INT32_MIN, INT32_MAX, n)) return false;
      uint8_t a[4];
      putI32(a, static_cast<int32_t>(n));
      body.insert(body.end(), a, a + 4);
    } else if (f.count("text")) {
      const Token& t = f["text"];
      if (!t.quoted) return lp.fail("text takes a quoted string");
      body.insert(body.end(), t.value.begin(), t.value.end());
      body.push_back(0);
    } else if (f.count("box")) {
      const Token& t = f["box"];
      if (!t.quoted || t.value.size() != 1) return lp.fail("box takes one character in quotes, as box=\"Y\"");
      body.push_back(static_cast<uint8_t>(t.value[0]));
    } else if (f.count("hex") && !lp.hexField(f["hex"], body)) {
      return false;
    }
    if (body.size() > kMaxBody) return lp.fail("the record is longer than 65535 bytes");
    appendRecord(out, kDataType, body);
    return true;
  }
  if (keyword == "end") {
    if (!lp.fields(keyword, tokens, {}, f)) return false;
    appendRecord(out, kEndType, {});
    return true;
  }
  if (keyword == "trailer") {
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
      Token sized = t;
      sized.key = "trailer size";
      if (!lp.number(sized, 0, 1 << 24, n)) return false;
      size = static_cast<size_t>(n);
    }
    out.insert(out.end(), size, 0);
    return true;
  }
  if (keyword == "record") {
    if (!lp.fields(keyword, tokens, {"type", "hex"}, f)) return false;
    if (!f.count("type")) return lp.fail("a record line needs type=");
    const Token& t = f["type"];
    uint8_t type = 0;
    if (t.value.size() == 1 && !(t.value[0] >= '0' && t.value[0] <= '9')) {
      type = static_cast<uint8_t>(t.value[0]);
    } else {
      if (!lp.number(t, 0, 255, n)) return false;
      type = static_cast<uint8_t>(n);
    }
    Bytes body;
    if (f.count("hex") && !lp.hexField(f["hex"], body)) return false;
    if (body.size() > kMaxBody) return lp.fail("the record is longer than 65535 bytes");
    appendRecord(out, type, body);
    return true;
  }
  if (keyword == "raw") {
    for (const Token& t : tokens) {
      if (!t.key.empty()) return lp.fail("raw takes hex bytes only");
      if (!lp.hexBytes("raw", t.value, out)) return false;
    }
    return true;
  }
  return lp.fail("unknown line type '" + keyword + "'");
}

}  // namespace

bool buildReturnFromText(const std::string& text, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  error.clear();
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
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

std::string dumpReturnAsJson(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (const Item& item : itemsOf(bytes)) s += jsonLine(item) + "\n";
  return s;
}

std::string firstDamage(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return "the file is empty";
  size_t number = 0;
  size_t forms = 0;
  for (const Item& item : itemsOf(bytes)) {
    ++number;
    if (item.kind == Item::kForm) ++forms;
    if (item.damage.empty() && item.kind == Item::kForm && forms > kDirectoryCapacity) {
      return "record " + std::to_string(number) + " at offset " + std::to_string(item.offset) + ": form " +
             std::to_string(forms) + ", more than a return holds (" + std::to_string(kDirectoryCapacity) + ")";
    }
    if (item.damage.empty()) continue;
    return "record " + std::to_string(number) + " at offset " + std::to_string(item.offset) + ": " + item.damage;
  }
  return "";
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path;
    return false;
  }
  uint8_t chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.insert(out.end(), chunk, chunk + n);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error = "cannot read " + path;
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
  if (i >= line.size() || line[i] != '{') return why = "a JSON object starts with {", false;
  ++i;
  for (;;) {
    blanks();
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
      if (value.text.empty()) return why = "no value for \"" + key + "\"", false;
    }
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
  std::string s = "\"";
  for (size_t i = 0; i + 1 < hex.size(); i += 2) s += "\\x" + hex.substr(i, 2);
  return s + "\"";
}

// The text-form line of one object of dump --json; text fields are taken
// from their exact bytes (NAMEHex), so the bytes come back unchanged.
bool textLineOfJson(const std::map<std::string, JsonMember>& m, std::string& line, std::string& why) {
  auto has = [&](const char* key) { return m.count(key) > 0; };
  auto get = [&](const char* key) { return has(key) ? m.at(key).text : std::string(); };
  auto field = [&](const char* key) { return has(key) ? std::string(" ") + key + "=" + get(key) : std::string(); };
  auto textField = [&](const char* key) {
    std::string hexKey = std::string(key) + "Hex";
    return has(hexKey.c_str()) ? std::string(" ") + key + "=" + escapedHex(get(hexKey.c_str())) : std::string();
  };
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
    line = "record" + field("type") + field("hex");
  } else if (record == "trailer") {
    line = has("hex") ? "trailer" + field("hex") : "trailer " + get("size");
  } else if (record == "raw") {
    line = "raw " + get("hex");
  } else {
    why = "unknown record \"" + record + "\"";
    return false;
  }
  return true;
}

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
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    text += textLine + "\n";
  }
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
