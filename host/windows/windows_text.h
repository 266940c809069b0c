// The program's text is code page 437, as DOS had it; the Windows calls take
// UTF-16. These convert paths and the system's messages between the two.
#pragma once

#include <string>

namespace rollfwd {

// A code page 437 text as UTF-16, every byte one character: never fails.
std::wstring wideFromCp437(const char* text);
// A UTF-16 text as code page 437; false when a character has no code page
// 437 byte (a name that no DOS program could spell).
bool cp437FromWide(const wchar_t* text, std::string& out);
// The same, never failing: a character without a code page 437 byte (a
// surrogate pair counts as one) becomes '?', which no file name holds.
std::string cp437WithQuestionMarks(const wchar_t* text);

// A folder named on the command line whose name code page 437 cannot spell
// (as cp437WithQuestionMarks gave it), and whether `path` is one: such a
// folder is not found, and the reason says why.
void noteUnspeltFolder(const char* path);
bool isUnspeltFolder(const char* path);
// The reason given for it.
constexpr char kUnspeltFolderReason[] = "its name has a character that code page 437 lacks, and no short name";

}  // namespace rollfwd
