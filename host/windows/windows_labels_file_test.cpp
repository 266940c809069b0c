/*
 * Opens labels outputs by name through WindowsFileSystem and checks what is on the disk
 * afterwards: new and existing files hold exactly the bytes written, NUL accepts them, and other
 * devices, folders, read-only files and missing folders are refused with their own codes.
 */
#include "host/windows/windows_file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/windows/windows_scratch_test.h"

namespace rollfwd {
namespace {

TEST(WindowsLabelsOutput, FilesTakeTheBytesAsTheyAreAndDevicesAreRefused) {
  ScratchFolder scratch;
  // 49 characters against the 28 bytes of labels: without emptying the file first, 21 old ones
  // would remain at the end.
  scratch.write("OLD.TXT", "what was there before, and longer than the labels");
  scratch.write("LOCKED.TXT", "x", FILE_ATTRIBUTE_READONLY);
  scratch.folder("FOLDER");
  WindowsFileSystem fs;
  // The lone line feed at the end would gain a carriage return in a text-mode write, and the bytes
  // above 0x7F would change in a character conversion.
  const std::string labels = "JOHN SMITH\r\n12 MAIN ST\r\n\f\x81\xDA\n";
  for (const char* name : {"NEW.TXT", "OLD.TXT"}) {
    std::unique_ptr<OutputFile> output;
    ASSERT_TRUE(fs.openLabelsOutput(scratch.at(name).c_str(), output).ok()) << name;
    ASSERT_TRUE(output->write(reinterpret_cast<const uint8_t*>(labels.data()), labels.size()).ok());
    ASSERT_TRUE(output->close().ok());
    EXPECT_EQ(scratch.read(name), labels) << name;
  }
  {
    // NUL takes everything and leaves nothing behind.
    std::unique_ptr<OutputFile> output;
    ASSERT_TRUE(fs.openLabelsOutput("nul", output).ok());
    EXPECT_TRUE(output->write(reinterpret_cast<const uint8_t*>(labels.data()), labels.size()).ok());
    EXPECT_TRUE(output->close().ok());
  }
  struct Case {
    std::string name;
    StatusCode code;
  } cases[] = {
      {scratch.at("LOCKED.TXT"), StatusCode::kReadOnly}, {scratch.at("FOLDER"), StatusCode::kNotAFile},
      {"COM1", StatusCode::kNotAFile},                   {"AUX", StatusCode::kNotAFile},
      {"CON", StatusCode::kNotAFile},                    {scratch.at("NOWHERE\\L.TXT"), StatusCode::kNotFound},
  };
  for (const Case& c : cases) {
    std::unique_ptr<OutputFile> output;
    EXPECT_EQ(fs.openLabelsOutput(c.name.c_str(), output).code, c.code) << c.name;
    EXPECT_EQ(output, nullptr);
  }
  // The refusal must come before anything empties the file.
  EXPECT_EQ(scratch.read("LOCKED.TXT"), "x");
}

}  // namespace
}  // namespace rollfwd
