// Stands in for the main tax program in the hand-over tests: appends its
// argument count and each argument, in brackets, to the file that
// ROLLFWD_RECORD names, and ends with status 42 so the test can tell that it
// ran.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* record = std::getenv("ROLLFWD_RECORD");
  if (record == nullptr) return 1;
  std::FILE* out = std::fopen(record, "a");
  if (out == nullptr) return 1;
  std::fprintf(out, "%d\n", argc);
  for (int i = 0; i < argc; ++i) std::fprintf(out, "[%s]\n", argv[i]);
  std::fclose(out);
  return 42;
}
