#include "host/posix/posix_report_file.h"

#include "host/posix/posix_file_system_test.h"

namespace rollfwd {
namespace {

// The run's report is appended to, line by line, at a host path as given;
// it is created where nothing stands, and only an ordinary file is opened,
// without waiting: a FIFO, a folder and a dangling link are refused.
TEST_F(PosixFileSystemTest, ReportIsAppendedToAndOnlyAnOrdinaryFileIsOpened) {
  scratch.makeFile("kept.txt", "earlier run\n");
  scratch.makeDirectory("folder");
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((scratch / "gone").c_str(), (scratch / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink((scratch / "kept.txt").c_str(), (scratch / "own-link").c_str()), 0);
  Deadline deadline(10);
  for (const char* name : {"kept.txt", "own-link", "Made.Txt"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<ReportFile> report;
    ASSERT_TRUE(fs.openReport((scratch / name).c_str(), report).ok());
    EXPECT_TRUE(report->append("line\n", 5).ok());
    EXPECT_TRUE(report->sync().ok());
  }
  EXPECT_EQ(scratch.contentOf("kept.txt"), "earlier run\nline\nline\n");
  EXPECT_EQ(scratch.contentOf("Made.Txt"), "line\n");

  struct Refusal {
    std::string path;
    StatusCode code;
  };
  const Refusal refusals[] = {
      {scratch / "fifo", StatusCode::kNotAFile},
      {scratch / "folder", StatusCode::kNotAFile},
      {scratch / "dangling", StatusCode::kNotFound},
      {scratch / "none/run.txt", StatusCode::kNotFound},
      {"", StatusCode::kNotFound},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.path);
    std::unique_ptr<ReportFile> report;
    EXPECT_EQ(fs.openReport(r.path.c_str(), report).code, r.code);
    EXPECT_EQ(report, nullptr);
  }
  EXPECT_FALSE(scratch.has("gone"));
}

// A link that another user planted at the report's path leads nowhere, as
// one at a return's does, even for root.
TEST_F(PosixFileSystemTest, ReportIsNeverOpenedThroughALinkPlantedByAnotherUser) {
  if (::geteuid() != 0) ROLLFWD_SKIP_UNLESS_CI("only root may give a link to another user");
  scratch.makeFile("passwd", "secret\n");
  ASSERT_EQ(::symlink((scratch / "passwd").c_str(), (scratch / "run.txt").c_str()), 0);
  ASSERT_EQ(::lchown((scratch / "run.txt").c_str(), 12345, 12345), 0);
  std::unique_ptr<ReportFile> report;
  Status opened = fs.openReport((scratch / "run.txt").c_str(), report);
  EXPECT_EQ(opened.code, StatusCode::kReadOnly);
  EXPECT_EQ(opened.errorNumber, EACCES);
  EXPECT_EQ(scratch.contentOf("passwd"), "secret\n");
}

}  // namespace
}  // namespace rollfwd
