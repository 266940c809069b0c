#include "host/windows/windows_error.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace rollfwd {
namespace {

TEST(WindowsStatus, SystemErrorsKeepTheirCodeAndTheSystemsReason) {
  struct Case {
    DWORD error;
    StatusCode code;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, StatusCode::kNotFound}, {ERROR_PATH_NOT_FOUND, StatusCode::kNotFound},
      {ERROR_NOT_READY, StatusCode::kNotFound},      {ERROR_INVALID_DRIVE, StatusCode::kNotFound},
      {ERROR_FILE_EXISTS, StatusCode::kExists},      {ERROR_ALREADY_EXISTS, StatusCode::kExists},
      {ERROR_ACCESS_DENIED, StatusCode::kReadOnly},  {ERROR_SHARING_VIOLATION, StatusCode::kReadOnly},
      {ERROR_WRITE_PROTECT, StatusCode::kReadOnly},  {ERROR_DISK_FULL, StatusCode::kNoSpace},
      {ERROR_CRC, StatusCode::kIoError},
  };
  for (const Case& c : cases) {
    Status status = windowsError(c.error);
    EXPECT_EQ(status.code, c.code) << c.error;
    const std::string reason = hostReason(status);
    EXPECT_FALSE(reason.empty()) << c.error;
    // A phrase to follow a colon: no period, no line end.
    EXPECT_EQ(reason.find_last_of(".\r\n"), reason.size() > 0 && reason.back() == '.' ? 0 : std::string::npos)
        << reason;
  }
  // Two reasons asked for in one message stay apart.
  const char* first = systemReason(ERROR_FILE_NOT_FOUND);
  const char* second = systemReason(ERROR_ACCESS_DENIED);
  EXPECT_STRNE(first, second);
  // An errno value is still read as one.
  EXPECT_EQ(std::string(hostReason(hostFailure(2))), std::string(std::strerror(2)));
}

}  // namespace
}  // namespace rollfwd
