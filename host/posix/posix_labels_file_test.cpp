#include "host/posix/posix_labels_file.h"

#include "host/posix/posix_file_system_test.h"

namespace rollfwd {
namespace {

TEST_F(PosixFileSystemTest, LabelsToTheDiscardDeviceAndToAFile) {
  for (const char* name : {"NUL", "nul:"}) {
    Output discard;
    ASSERT_TRUE(fs.openLabelsOutput(name, discard).ok()) << name;
    EXPECT_TRUE(write(discard, "label\r\n"));
    EXPECT_TRUE(discard->close().ok());
  }
  // A file standing there in another letter case is emptied, not joined.
  scratch.makeFile("labels.txt", "old labels");
  Output file;
  ASSERT_TRUE(fs.openLabelsOutput(dos("labels.txt").c_str(), file).ok());
  EXPECT_TRUE(write(file, "ANN\r\n\f"));
  EXPECT_TRUE(file->close().ok());
  EXPECT_EQ(scratch.contentOf("labels.txt"), "ANN\r\n\f");
  EXPECT_FALSE(scratch.has("LABELS.TXT"));
}

// A labels output that is a FIFO is written like a pipe: every byte reaches
// the reader, and a reader that has gone makes the writing fail.
TEST_F(PosixFileSystemTest, LabelsIntoAFifoReachTheReaderOrFail) {
  std::string fifo = scratch / "labels.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  Deadline deadline(20);
  std::string labels(300000, 'L'), received;
  std::thread reader([&] { received = scratch.contentOf("labels.fifo"); });
  Output out;
  ASSERT_TRUE(fs.openLabelsOutput(dos("labels.fifo").c_str(), out).ok());
  EXPECT_TRUE(write(out, labels));
  EXPECT_TRUE(out->close().ok());
  reader.join();
  EXPECT_EQ(received, labels);

  std::thread quitter([&] { ::close(::open(fifo.c_str(), O_RDONLY)); });
  ASSERT_TRUE(fs.openLabelsOutput(dos("labels.fifo").c_str(), out).ok());
  quitter.join();
  // The write, or the close that sends what is still buffered, fails.
  bool written = write(out, labels);
  EXPECT_FALSE(out->close().ok() && written);
}

}  // namespace
}  // namespace rollfwd
