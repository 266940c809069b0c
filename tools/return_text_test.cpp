/*
 * Checks the text and JSON forms of return files in both directions against bytes put together by
 * hand. Small helpers frame raw records and join them into files; the tests then compare exact
 * output, or dump a file, build the dump and expect the same bytes back. Damaged files go through
 * the same round trip as sound ones, because a dump may not lose a byte whatever it reads. Further
 * tests pin the error messages and check the links between forms in the sample returns. The tests
 * share no state, so they can run in any order, but some read the fixture and sample directories
 * of the source tree.
 */
#include "testing/fixtures.h"
#include "tools/return_text.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <random>
#include <string>
#include <vector>

#include "returns/byte_order.h"
#include "returns/conversion_tables.h"
#include "returns/records.h"
#include "returns/record_format.h"

namespace rollfwd {
namespace {

using Bytes = std::vector<uint8_t>;

// Uses EXPECT rather than ASSERT because a gtest ASSERT can't be used in a function that returns a
// value. After a failed build the caller still gets whatever is in `out`, so its own comparison
// may fail as well.
Bytes build(const std::string& text) {
  Bytes out;
  std::string error;
  EXPECT_TRUE(buildReturnFromText(text, out, error)) << error;
  return out;
}

// Dumping and building the dump gives back the bytes.
void expectRoundTrip(const Bytes& bytes) {
  std::string text = dumpReturnAsText(bytes);
  Bytes again;
  std::string error;
  // A failure here leaves just this helper, not the calling test, so the loops over many files go
  // on to the next one. The text is printed along with the error, since the line number in the
  // message refers to it.
  ASSERT_TRUE(buildReturnFromText(text, again, error)) << error << "\n" << text;
  EXPECT_EQ(again, bytes) << text;
}

// Frames a body as a record: a u16 length that counts itself and the type byte, the type, then the
// body. The length is filled in last, from the finished size: a body of {1, 2} gives 5, 0, type,
// 1, 2. Bodies must stay under 65533 bytes or the u16 wraps.
Bytes record(uint8_t type, const Bytes& body) {
  Bytes r = {0, 0, type};
  for (uint8_t byte : body) r.push_back(byte);
  putU16(r.data(), static_cast<uint16_t>(r.size()));
  return r;
}

// A 41-byte header record: 3 framing bytes and 38 body bytes, with the stamp at offsets 3 to 10
// and the carried bytes at 11 to 40. The last carried byte is nonzero, so a dump that drops or
// shifts the end of that field shows up.
Bytes header() {
  Bytes h = record(kHeaderType, Bytes(38, 0));
  std::copy(kCreatorStamp, kCreatorStamp + 8, h.begin() + 3);
  h[40] = 0x9C;
  return h;
}

// Takes `a` by value, so the left operand is copied and left unchanged; this lets the tests chain
// records into a file in reading order.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ReturnTextTest, BuildsTheDocumentedBytes) {
  Bytes bytes = build(
      "# comment\n"
      "\n"
      "header stamp=\"AB\" carried=01\n"
      "form code=4 parentCode=1 parentCopy=1 parentLine=30 secondParentLine=255 shortText=\"1\" "
      "nextCopy=7 status=2 title=\"T \\\"Q\\\"\\x01\" carried34=ffff extra=aa   # trailing comment\n"
      "data line=300 amount=-2\n"
      "data line=5 kind=3 top=1 link=129 box=\"Y\"\n"
      "data line=6 text=\"A\"\n"
      "data line=7\n"
      "record type=X hex=0102\n"
      "record type=0x41\n"
      "end\n"
      "trailer 2\n"
      "raw 0a0B\n");
  // The stamp "AB" is padded to 8 bytes and carried=01 to 30, so the single 1 lands at offset 11
  // with 29 zeros behind it.
  Bytes expected = Bytes{41, 0, 'H', 'A', 'B', 0, 0, 0, 0, 0, 0, 1} + Bytes(29, 0);
  // The length is 42 because extra=aa adds one byte to the 41-byte entry. The copy byte after code
  // 4 is the default 1, as the line gives none.
  Bytes form = {42, 0, 'F', 4, 1, 1, 1, 30, 255, '1', 0, 0, 0, 7, 2, 'T', ' ', '"', 'Q', '"', 1};
  // Pads the title to its 20 bytes, offsets 15 to 34. The number in a carried field's name is its
  // offset after the 3 framing bytes, so carried32 starts at 35 and carried34, the FF pair, at 37.
  form.resize(3 + 32, 0);
  form = form + Bytes{0, 0, 0xFF, 0xFF, 0, 0, 0xAA};
  expected = expected + form;
  expected = expected + Bytes{11, 0, 'D', 0x2C, 1, 5, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  // The attribute byte joins both fields: kind 3 in the low 7 bits plus top 1 as 0x80 gives 0x83.
  // A box is one byte without a NUL, where the text value in the next record has one.
  expected = expected + Bytes{8, 0, 'D', 5, 0, 0x83, 129, 'Y'};
  expected = expected + Bytes{9, 0, 'D', 6, 0, 0, 0, 'A', 0};
  expected = expected + Bytes{7, 0, 'D', 7, 0, 0, 0};
  // The two zeros after the end record are `trailer 2`; the raw bytes follow with no framing
  // added, and mixed-case hex is accepted.
  expected = expected + Bytes{5, 0, 'X', 1, 2} + Bytes{3, 0, 'A'} + Bytes{3, 0, 'S'} + Bytes{0, 0, 0x0A, 0x0B};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(build("trailer old").size(), kOldTrailerSize);
  EXPECT_EQ(build("trailer new").size(), kNewTrailerSize);
}

TEST(ReturnTextTest, DumpNamesEveryFieldAndMarksDamage) {
  // The offsets count from the start of the record: 3 is the code, 4 the copy and 15 the first
  // title byte.
  Bytes form = record(kFormType, Bytes(38, 0));
  form[3] = 41;
  form[4] = 2;
  form[15] = 'S';
  // The amount bytes 10 27 00 00 are 0x2710, or 10000. The second form record is 3 + 37 = 40
  // bytes, one short of an entry, so it must come out as a generic `record` line with a damage
  // comment.
  Bytes bytes = header() + form + record(kDataType, {3, 0, 5, 0, 0x10, 0x27, 0, 0}) +
                record(kFormType, Bytes(37, 1)) + record(kEndType, {}) + Bytes(kNewTrailerSize, 0);
  std::string ones;
  for (int i = 0; i < 37; ++i) ones += "01";
  EXPECT_EQ(dumpReturnAsText(bytes),
            "header stamp=\"ROLLFWD1\" carried=00000000000000000000000000000000000000000000000000000000009c\n"
            "form code=41 copy=2 parentCode=0 parentCopy=0 parentLine=0 secondParentLine=0 shortText=\"\" "
            "carried8=0000 nextCopy=0 status=0 title=\"S\" carried32=0000 carried34=0000 carried36=0000\n"
            "data line=3 kind=5 top=0 link=0 amount=10000\n"
            "record type=F hex=" +
                ones +
                "  # damaged: form record shorter than 41 bytes\n"
                "end\n"
                "trailer new  # 10694 zero bytes\n");
}

TEST(ReturnTextTest, RoundTripsVariedAndDamagedFiles) {
  Bytes trailer(kOldTrailerSize, 0);
  Bytes nonZero(5, 0);
  nonZero[4] = 1;
  // One byte longer than kRecordBufferSize, so the record is well framed yet too large for that
  // limit.
  Bytes bigBody(kRecordBufferSize + 1, 'b');
  bigBody[0] = 1;
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // The data values include ones that a plain reading of their kind can't express: three bytes
  // under kind 5 are too few for amount=, and 'a', 'b' without a NUL can't be text=, which adds
  // one. The framing cases have length fields below the 3-byte minimum, a lone byte where a length
  // should start, and a length that runs past the end of the file.
  const Case cases[] = {
      {"empty file", {}},
      {"shorter than a header", {41, 0, 'H', 'x'}},
      {"no header type", record('Q', Bytes(38, 7))},
      {"values of every reading",
       header() + record(kDataType, {0, 0, 0, 0}) + record(kDataType, {1, 0, 0x85, 0xFF, 1, 2, 3}) +
           record(kDataType, {2, 0, 0, 0, 'a', 0, 'b', 0}) + record(kDataType, {3, 0, 0, 0, 0}) +
           record(kDataType, {4, 0, 10, 0, 'X'}) + record(kDataType, {0xFF, 0xFF, 0x7F, 0x80, '"', '\\', 0xB3, 0}) +
           record(kDataType, {5, 0, 1, 0, 'a', 'b'}) + record(kDataType, {6, 0, 6, 0, 0x00, 0x00, 0x00, 0x80})},
      {"record types", header() + record('X', {1}) + record('1', {}) + record('#', {}) + record(' ', {}) +
                           record(0, {}) + record(0xFF, {})},
      {"form record with extra bytes and a short one",
       header() + record(kFormType, Bytes(40, 0xC4)) + record(kFormType, Bytes(37, 0x22))},
      {"data record of 6 bytes", header() + record(kDataType, {1, 0, 0})},
      {"body over 200 bytes", header() + record(kDataType, bigBody)},
      {"length field 0", header() + Bytes{0, 0, 'D', 1}},
      {"length field 2", header() + Bytes{2, 0}},
      {"stray byte", header() + Bytes{3}},
      {"one byte after a record", header() + record(kDataType, {1, 0, 0, 0}) + Bytes{9}},
      {"record cut short", header() + Bytes{50, 0, 'D', 1, 0, 0}},
      {"old trailer", header() + record(kEndType, {}) + trailer},
      {"no trailer", header() + record(kEndType, {})},
      {"trailer not all zero", header() + record(kEndType, {}) + nonZero},
      {"long end record and records after it", header() + record(kEndType, {1}) + record(kDataType, {1, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectRoundTrip(c.bytes);
  }

  // Random streams: records of every type and length, stray bytes between.
  std::mt19937 random(1992);
  // The seed is fixed, and the standard defines the exact output of mt19937, so a failing file
  // comes up again on the next run. Adding or reordering a call to random() changes the files that
  // follow.
  for (int file = 0; file < 300; ++file) {
    Bytes bytes = random() % 4 ? header() : Bytes{};
    int records = static_cast<int>(random() % 12);
    for (int r = 0; r < records; ++r) {
      const uint8_t types[] = {kFormType, kDataType, kDataType, kEndType, 'X', 'H'};
      // Two times in three the length is 3 to 62, otherwise 0 to 299. Lengths below 3 give an
      // empty body, which record() still frames as 3 bytes.
      size_t length = random() % 3 ? 3 + random() % 60 : random() % 300;
      Bytes body(length > 3 ? length - 3 : 0);
      // Two bytes in three are 0 to 7, so NULs and small numbers turn up often beside arbitrary
      // bytes.
      for (uint8_t& b : body) b = static_cast<uint8_t>(random() % 3 ? random() % 8 : random());
      bytes = bytes + record(types[random() % 6], body);
      // Cuts 0 to size - 1 bytes off the end, so at least one byte stays and the modulus is never
      // zero. The cut can reach back through earlier records, and records added later then follow
      // broken framing.
      if (random() % 10 == 0) bytes.resize(bytes.size() - random() % bytes.size());
    }
    if (random() % 2) bytes = bytes + Bytes(random() % 50, 0);
    SCOPED_TRACE(dumpReturnAsText(bytes));
    expectRoundTrip(bytes);
  }
}

// Lists the .txt files directly in `dir`, in whatever order readdir gives. A directory that can't
// be opened yields an empty list rather than an error, so callers have to check that they got
// files.
std::vector<std::string> textFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) names.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  return names;
}

TEST(ReturnTextTest, FixturesAndSamplesBuildAndRoundTrip) {
  std::string dataDir = fixturePath("");
  // Gets the source root by cutting the length of "/tests/data/" off the fixture path. This relies
  // on fixturePath("") ending in exactly that, closing slash included.
  std::string source = dataDir.substr(0, dataDir.size() - std::string("/tests/data/").size());
  std::vector<std::string> files = textFilesIn(source + "/tests/data");
  std::vector<std::string> samples = textFilesIn(source + "/samples");
  ASSERT_FALSE(files.empty());
  files.insert(files.end(), samples.begin(), samples.end());
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(buildReturnFromFile(path, bytes, error)) << error;
    expectRoundTrip(bytes);
  }
  Bytes example;
  std::string error;
  ASSERT_TRUE(loadFixture("example_return.txt", example, error)) << error;
  EXPECT_EQ(example[2], kHeaderType);
  // A missing fixture must be reported by name, so that a mistyped name in another test is easy to
  // trace.
  EXPECT_FALSE(loadFixture("no_such_fixture.txt", example, error));
  EXPECT_NE(error.find("no_such_fixture.txt"), std::string::npos);
}

// The demo samples are consistent returns: copies count from 1 in file order,
// next-copy links name the next record of the same code (the last itself),
// and every form but the old statements hangs on a line the tables carry.
TEST(ReturnTextTest, SamplesAreConsistentReturns) {
  std::string dataDir = fixturePath("");
  std::string source = dataDir.substr(0, dataDir.size() - std::string("/tests/data/").size());
  std::vector<std::string> samples = textFilesIn(source + "/samples");
  ASSERT_GE(samples.size(), 3u);
  LineIndex index = buildLineIndex();
  for (const std::string& path : samples) {
    SCOPED_TRACE(path);
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(buildReturnFromFile(path, bytes, error)) << error;
    std::vector<FormEntry> forms;
    size_t at = kHeaderRecordSize;
    // Steps from record to record by the length field; the type byte sits behind the two length
    // bytes. The loop ends with `at` on the end record itself, not after it.
    while (bytes[at + 2] != kEndType) {
      if (bytes[at + 2] == kFormType) forms.push_back(formEntryOf(&bytes[at]));
      at += getU16(&bytes[at]);
    }
    // What is left must be the end record and an old trailer, 3 + 9792 bytes, so a stray byte
    // after the end record fails too.
    EXPECT_EQ(bytes.size() - at, kEndRecordSize + kOldTrailerSize);
    for (size_t i = 0; i < forms.size(); ++i) {
      const FormEntry& e = forms[i];
      // The expected copy is one more than the number of earlier records with the same code: codes
      // 1, 4, 1 must carry copies 1, 1, 2.
      int copy = 1;
      for (size_t j = 0; j < i; ++j) copy += forms[j].formCode == e.formCode;
      EXPECT_EQ(e.copy, copy) << "form record " << i;
      size_t next = i;
      // Runs from the last form down to i + 1, so the final assignment is the nearest later record
      // of the same code; with none, `next` stays i. For codes 1, 4, 1 the links are 2, 1, 2. They
      // count form records from 0 and skip data records.
      for (size_t j = forms.size(); j-- > i + 1;) {
        if (forms[j].formCode == e.formCode) next = j;
      }
      EXPECT_EQ(e.nextCopy, next) << "form record " << i;
      // Forms with parent code 0 have no parent line to look up, and code 41 is exempt from the
      // check.
      if (e.parentCode != 0 && e.formCode != 41) {
        EXPECT_NE(lookupLine(index, e.parentCode, e.parentLine), kNoRow) << "form record " << i;
      }
    }
  }
}

TEST(ReturnTextTest, ErrorsNameTheLineAndTheFault) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The cases with earlier or blank lines show that those count towards the line number. The
  // limits are tried just past the edge: 256 for a byte, 65536 for a line, 21 characters for a
  // title and 2147483648 for an amount.
  const Case cases[] = {
      {"end\nfrom code=1", "line 2: unknown line type 'from'"},
      {"form copy=1", "line 1: a form line needs code="},
      {"form code=1 cpy=2", "line 1: unknown field 'cpy' in a form line"},
      {"form code=256", "line 1: code must be 0 to 255, not 256"},
      {"form code=1 code=2", "line 1: field code given twice"},
      {"form code=x1", "line 1: code needs a number, not 'x1'"},
      {"form code=1 title=\"123456789012345678901\"", "line 1: title holds at most 20 characters"},
      {"form code=1 title=SMITH", "line 1: title takes a quoted string"},
      {"form code=1 carried8=123", "line 1: carried8 needs an even count of hex digits"},
      {"form code=1 carried8=010203", "line 1: carried8 holds at most 2 bytes"},
      {"form code=1 carried8=zz", "line 1: carried8 holds a character that is no hex digit"},
      {"\n\ndata text=\"A\"", "line 3: a data line needs line="},
      {"data line=65536", "line 1: line must be 0 to 65535, not 65536"},
      {"data line=1 amount=2147483648", "line 1: amount must be -2147483648 to 2147483647, not 2147483648"},
      {"data line=1 amount=1 text=\"A\"", "line 1: a data line holds one value"},
      {"data line=1 box=\"YN\"", "line 1: box takes one character in quotes"},
      {"data line=1 kind=128", "line 1: kind must be 0 to 127"},
      {"data line=1 top=2", "line 1: top must be 0 to 1"},
      {"data line=1 text=\"abc", "line 1: unterminated string"},
      {"data line=1 text=\"a\\q\"", "line 1: unknown escape \\q"},
      {"data line=1 text=\"\\x4\"", "line 1: \\x needs two hex digits"},
      {"data line=1 text=\"a\"b", "line 1: missing blank after text"},
      {"data line=1 text \"a\"", "line 1: a quoted string needs a field name"},
      {"data line=1 stray", "line 1: unexpected word 'stray' in a data line"},
      {"end now", "line 1: unexpected word 'now' in a end line"},
      {"trailer", "line 1: trailer takes one of"},
      {"trailer big", "line 1: trailer size needs a number, not 'big'"},
      {"record hex=00", "line 1: a record line needs type="},
      {"raw 0g", "line 1: raw holds a character that is no hex digit"},
      {"raw hex=00", "line 1: raw takes hex bytes only"},
      {"=1", "line 1: a line starts with a keyword"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Bytes out;
    std::string error;
    EXPECT_FALSE(buildReturnFromText(c.text, out, error));
    // Compares only the start of the message, so a case may leave out its tail, such as the
    // rejected value or the list of choices.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(ReturnTextTest, JsonHasOneObjectPerRecord) {
  // The offsets add up from the record sizes: 41 for the header, 10 for the data record, then 3
  // and 3, which puts the trailer at 57. The data record's size counts its closing NUL, while
  // textHex leaves it out.
  Bytes bytes = header() + record(kDataType, {0, 0, 0, 0, 'J', 0x8E, 0}) + record('X', {}) + record(kEndType, {}) +
                Bytes(3, 0);
  std::string json = dumpReturnAsJson(bytes);
  EXPECT_EQ(json,
            "{\"offset\":0,\"size\":41,\"record\":\"header\",\"stamp\":\"ROLLFWD1\",\"stampHex\":\"524f4c4c46574431\","
            "\"carried\":\"00000000000000000000000000000000000000000000000000000000009c\"}\n"
            "{\"offset\":41,\"size\":10,\"record\":\"data\",\"line\":0,\"kind\":0,\"top\":0,\"link\":0,"
            "\"text\":\"J\u00c4\",\"textHex\":\"4a8e\"}\n"
            "{\"offset\":51,\"size\":3,\"record\":\"other\",\"type\":88,\"hex\":\"\"}\n"
            "{\"offset\":54,\"size\":3,\"record\":\"end\"}\n"
            "{\"offset\":57,\"size\":3,\"record\":\"trailer\",\"zero\":true}\n");
}

// Text fields are code page 437, decoded into Unicode (UTF-8) in JSON.
TEST(ReturnTextTest, JsonTextIsCodePage437) {
  struct Case {
    std::vector<uint8_t> text;
    const char* json;
  };
  // The expected strings are the JSON values with their quotes. Characters above 0x7F appear as
  // UTF-8, while control codes, 0x7F, quotes and backslashes must be escaped.
  const Case cases[] = {
      {{'M', 0x9A, 'L', 'L', 'E', 'R'}, "\"M\u00dcLLER\""},  // Ü
      {{'R', 'E', 'N', 0x82}, "\"REN\u00e9\""},             // é
      {{0xE1}, "\"\u00df\""},                               // ß
      {{0xC9, 0xCD, 0xBB}, "\"\u2554\u2550\u2557\""},       // box corners and line
      {{0xFF}, "\"\u00a0\""},                               // no-break space
      {{0x01, 0x7F, '"', '\\'}, "\"\\u0001\\u007f\\\"\\\\\""},  // control codes escaped
  };
  for (const Case& c : cases) {
    Bytes body = {0, 0, 0, 0};
    body.insert(body.end(), c.text.begin(), c.text.end());
    body.push_back(0);
    std::string json = dumpReturnAsJson(header() + record(kDataType, body) + record(kEndType, {}));
    SCOPED_TRACE(json);
    // Searching up to the start of textHex ties down both ends of the value, so extra characters
    // after the expected text make the test fail.
    EXPECT_NE(json.find(std::string("\"text\":") + c.json + ",\"textHex\":\""), std::string::npos);
  }
}

// dump --json and build give back every byte, damaged files and odd
// trailers included.
TEST(ReturnTextTest, JsonBuildsTheSameBytes) {
  Bytes example;
  std::string error;
  ASSERT_TRUE(loadFixture("example_return.txt", example, error)) << error;
  Bytes form = record(kFormType, Bytes(38, 0));
  form[3] = 1;
  form[9] = 0x9A;                              // short text
  std::copy_n("\x8e\xc9 T\x01", 5, form.begin() + 15);  // title
  // The second return mixes what a text field alone can't carry: a value with a zero byte inside
  // and no closing NUL, and a trailer that isn't all zero. The cut-short one needs the example to
  // be at least 100 bytes long.
  const std::vector<Bytes> returns = {
      example,
      header() + form + record(kDataType, {1, 0, 5, 0, 0xFF, 0xFF, 0xFF, 0xFF}) +
          record(kDataType, {2, 0, 0, 0, 'Y'}) + record(kDataType, {3, 0, 0, 0, 1, 0, 2}) + record(kEndType, {}) +
          Bytes{0, 7, 0},
      Bytes(example.begin(), example.begin() + 100),  // cut short
      Bytes{1, 2},                                    // not even a header
      header() + record(kEndType, {}),                // no trailer
  };
  for (size_t i = 0; i < returns.size(); ++i) {
    SCOPED_TRACE("return " + std::to_string(i));
    std::string json = dumpReturnAsJson(returns[i]);
    Bytes again;
    ASSERT_TRUE(buildReturnFromJson(json, again, error)) << error << "\n" << json;
    EXPECT_EQ(again, returns[i]) << json;
  }
  Bytes out;
  EXPECT_FALSE(buildReturnFromJson("{\"record\":\"form\"", out, error));
  EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
  EXPECT_FALSE(buildReturnFromJson("\n{\"record\":\"page\"}\n", out, error));
  EXPECT_EQ(error, "line 2: unknown record \"page\"");
}

}  // namespace
}  // namespace rollfwd
