// A readable text form of return files, for fixtures, samples and the
// retfile tool. One line per record, in file order; `#` starts a comment
// (outside quotes) and blank lines are ignored. Every line turns into bytes
// in order, so any file, damaged ones too, has a text form, and dumping a
// file and building the dump gives back the same bytes.
//
//   header stamp="TAXPREP2" carried=0102...
//       The 41-byte header record: length 41, 'H', the 8-byte creator stamp
//       and the 30 carried bytes. Both fields are optional; short values are
//       padded with zero bytes.
//   form code=1 copy=1 parentCode=0 parentCopy=0 parentLine=0
//        secondParentLine=0 shortText="" carried8=0000 nextCopy=0 status=0
//        title="SMITH" carried32=0000 carried34=ffff carried36=ffff [extra=HEX]
//       A 41-byte form record (the fields of the FormEntry, all on one line).
//       `code` is required; copy defaults to 1, everything else to 0 or
//       empty. Text fields are padded with zero bytes, carried fields are
//       hex bytes padded with zeros. `extra` adds body bytes past the entry.
//   data line=18 kind=0 top=0 link=0 text="12 MAIN ST"
//       A data record: u16 line, attribute (kind = low 7 bits, top = top
//       bit), link byte, then at most one value:
//         amount=-1200     a signed 32-bit amount (4 bytes)
//         text="..."       the characters and a NUL
//         box="Y"          one byte
//         hex=0a0b         the bytes as given
//         (nothing)        an empty value
//       `line` is required; kind defaults to 5 for an amount and 0 otherwise,
//       top and link to 0.
//   end
//       The 3-byte end record.
//   trailer old | trailer new | trailer N | trailer hex=...
//       9792 or 10694 or N zero bytes, or the bytes given.
//   record type=X hex=...
//       Any record: the type as a character or a number (0x.. allowed),
//       then the body after the type byte; the length field is computed.
//   raw 0a0b 0c...
//       Bytes as they stand, for framing no other line can express.
//
// Numbers are decimal or 0x-prefixed hex. Strings are double-quoted with the
// escapes \" \\ \n \r \t \0 and \xHH; bytes are taken as they stand (code page
// 437), and the dump writes every byte outside printable ASCII as \xHH.
//
// `dumpReturnAsText` reads the bytes the way the converter does: the first
// 41 bytes are the header, then framed records up to the first end record,
// and everything after it is the trailer. Records the readers refuse are
// marked with a `# damaged:` comment; framing that breaks becomes a `raw`
// line to the end of the file.
#pragma once

#include "returns/return_damage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rollfwd {

// Builds the bytes of a return from its text form. On an error, `error`
// names the line and what is wrong ("line 4: ...") and false is returned.
bool buildReturnFromText(const std::string& text, std::vector<uint8_t>& out, std::string& error);

// The text form of a return file, one record per line.
std::string dumpReturnAsText(const std::vector<uint8_t>& bytes);

// The same records as JSON, one object per line. Text fields are code page
// 437 decoded into Unicode (0x80-0xFF as the characters they show as,
// control codes as \u00HH), and each has its exact bytes beside it in hex
// (title and titleHex), so that building the JSON gives the same bytes.
std::string dumpReturnAsJson(const std::vector<uint8_t>& bytes);
// Builds the bytes of a return from the JSON of dumpReturnAsJson, taking text
// fields from their hex bytes; errors name the line like buildReturnFromText.
bool buildReturnFromJson(const std::string& json, std::vector<uint8_t>& out, std::string& error);

// Why the readers refuse the bytes, for the first record they refuse ("record
// 3 at offset 82: data record shorter than 7 bytes", counting the header as
// record 1), or a return with more forms than a directory holds; empty when
// nothing is refused.
inline std::string firstDamage(const std::vector<uint8_t>& bytes) { return firstDamage(bytes.data(), bytes.size()); }

// Reads a whole file (a text form for build; the tool reads returns through
// the host, tools/return_check.h); false with a message in `error` when it
// cannot.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string& error);
// Reads a text-form or JSON file (one that starts with '{') and builds it;
// errors name the file and the line.
bool buildReturnFromFile(const std::string& path, std::vector<uint8_t>& out, std::string& error);

}  // namespace rollfwd
