#include "host/posix/posix_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/posix/posix_interruption.h"
#include "testing/scratch_folder.h"

namespace rollfwd {
namespace {

// Hands the child process over to `path` and returns its exit status; 99
// when handOver returned. `setUp` runs in the child first.
int handOverInChild(const std::string& path, const std::string& input = "", void (*setUp)() = nullptr) {
  int feed[2];
  if (::pipe(feed) != 0) return -1;
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(feed[0], 0);
    ::close(feed[1]);
    if (setUp != nullptr) setUp();
    PosixProcess process;
    process.handOver(path.c_str());
    ::_exit(99);
  }
  ::close(feed[0]);
  ssize_t ignored = ::write(feed[1], input.data(), input.size());
  (void)ignored;
  ::close(feed[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PosixProcess, StartsTheReturnProgramFoundLikeAnyPathWithAnEmptyCommandTail) {
  ScratchDirectory scratch;
  scratch.makeDirectory("vantrel");
  scratch.makeFile("vantrel/return", "#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/arguments\"\nexit 5\n", 0755);
  std::string dos = "C:" + scratch.path + "\\VANTREL\\RETURN";
  for (char& c : dos) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(handOverInChild(dos), 5);
  EXPECT_EQ(scratch.contentOf("vantrel/arguments"), "0\n");
  EXPECT_EQ(handOverInChild(dos + "X"), 99);
  EXPECT_EQ(handOverInChild("A:\\RETURN"), 99);
  // The program-name position holds a single blank.
  EXPECT_EQ(handOverInChild("C:\\BIN\\SH", "echo \"[$0]\" > '" + (scratch / "name") + "'\n"), 0);
  EXPECT_EQ(scratch.contentOf("name"), "[ ]\n");
}

// The program ignores SIGPIPE for its whole run; the return program gets it
// as the program was given it, as though it had been started in its place.
TEST(PosixProcess, TheReturnProgramGetsSigpipeAsTheProgramWasGivenIt) {
  ScratchDirectory scratch;
  std::string record = scratch / "ignored";
  scratch.makeFile("report",
                   "#!/bin/sh\nsed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > '" + record + "'\n", 0755);
  std::string dos = "C:" + scratch.path + "\\REPORT";
  for (char& c : dos) c = c == '/' ? '\\' : c;
  auto pipeIgnored = [&] {
    unsigned long long mask = std::strtoull(scratch.contentOf("ignored").c_str(), nullptr, 16);
    return (mask & (1ull << (SIGPIPE - 1))) != 0;
  };
  EXPECT_EQ(handOverInChild(dos, "", [] {
              ::signal(SIGPIPE, SIG_DFL);
              installInterruptionHandlers();
            }),
            0);
  EXPECT_FALSE(pipeIgnored());
  EXPECT_EQ(handOverInChild(dos, "", [] {
              ::signal(SIGPIPE, SIG_IGN);
              installInterruptionHandlers();
            }),
            0);
  EXPECT_TRUE(pipeIgnored());
  // A hand-over that fails leaves the program ignoring SIGPIPE still.
  EXPECT_EQ(handOverInChild(dos + "X", "", [] {
              ::signal(SIGPIPE, SIG_DFL);
              installInterruptionHandlers();
            }),
            99);
}

// A program that cannot be started gives the host's reason; these never
// replace the test, as nothing there can run.
TEST(PosixProcess, ProgramThatCannotStartGivesTheHostsReason) {
  ScratchDirectory scratch;
  scratch.makeDirectory("folder");
  scratch.makeFile("plain", "not a program", 0644);
  std::string base = "C:" + scratch.path;
  for (char& c : base) c = c == '/' ? '\\' : c;
  PosixProcess process;
  EXPECT_STREQ(hostReason(process.handOver((base + "\\missing").c_str())), "No such file or directory");
  EXPECT_STREQ(hostReason(process.handOver((base + "\\folder").c_str())), "Permission denied");
  EXPECT_STREQ(hostReason(process.handOver("A:\\RETURN")), "No such file or directory");
  EXPECT_STREQ(hostReason(process.handOver((base + "\\plain").c_str())), "Permission denied");
}

}  // namespace
}  // namespace rollfwd
