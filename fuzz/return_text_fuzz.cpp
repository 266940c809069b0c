// The text form of return files, as `retfile build` reads it: any text
// either builds or is refused with a message, and whatever builds survives a
// dump and a second build byte for byte (the dumps agree as well).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/return_text.h"

namespace {

// A trailer line may ask for up to 16 MiB of zero bytes; a handful of them
// is enough to reach every path, and more only slows the fuzzer down. Large
// results take the same paths as small ones, so only those up to 1 MiB go
// through the round trip.
constexpr size_t kMaxTrailerLines = 4;
constexpr size_t kMaxRoundTrip = 1 << 20;

size_t countOf(const std::string& text, const std::string& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (countOf(text, "trailer") > kMaxTrailerLines) return 0;

  std::vector<uint8_t> built;
  std::string error;
  if (!rollfwd::buildReturnFromText(text, built, error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (built.size() > kMaxRoundTrip) return 0;
  std::string dump = rollfwd::dumpReturnAsText(built);
  std::vector<uint8_t> rebuilt;
  if (!rollfwd::buildReturnFromText(dump, rebuilt, error)) std::abort();
  if (rebuilt != built) std::abort();
  if (rollfwd::dumpReturnAsText(rebuilt) != dump) std::abort();
  (void)rollfwd::dumpReturnAsJson(built);
  return 0;
}
