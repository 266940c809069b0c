// A scratch folder for the Windows host's tests.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/windows/windows_text.h"

namespace rollfwd {

// A folder of the test's own under the temporary folder, removed with what
// it holds when the test ends.
class ScratchFolder {
 public:
  // The process id keeps test programs that run side by side apart, and the count does so for
  // several folders in one process: the second folder of process 1234 is rf1234_2. GetTempPathW
  // ends its path with a backslash, so none is added.
  ScratchFolder() {
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    static int count = 0;
    std::wstring path = std::wstring(temporary) + L"rf" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                        std::to_wstring(++count);
    CreateDirectoryW(path.c_str(), nullptr);
    cp437FromWide(path.c_str(), path_);
  }
  ~ScratchFolder() { removeAll(wideFromCp437(path_.c_str())); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "\\" + name; }
  // Replaces a file that already has the name. ASSERT_NE may only stand in a function returning
  // void, and a failure leaves this function alone: the calling test runs on.
  void write(const std::string& name, const std::string& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL) const {
    HANDLE file = CreateFileW(wideFromCp437(at(name).c_str()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              attributes, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  void folder(const std::string& name) const { CreateDirectoryW(wideFromCp437(at(name).c_str()).c_str(), nullptr); }
  // Gives "<absent>" for a file that cannot be opened for whatever reason, not just a missing one.
  // A single ReadFile takes at most 65536 bytes, so a longer file comes back cut.
  std::string read(const std::string& name) const {
    HANDLE file = CreateFileW(wideFromCp437(at(name).c_str()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<absent>";
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
  }
  // The names in the folder, "." and ".." aside.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wideFromCp437(at("*").c_str()).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    // FindFirstFileW has already filled entry with the first name, so the body runs before
    // FindNextFileW is asked for another.
    do {
      std::string name;
      cp437FromWide(entry.cFileName, name);
      if (name != "." && name != "..") found.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
  }
 private:
  // Works from the inside out, calling itself for each subfolder, because RemoveDirectoryW takes
  // only an empty folder.
  static void removeAll(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName;
        // In a do loop continue goes to the condition, so the search still moves on. Without this
        // skip the function would call itself on the same folder endlessly.
        if (name == L"." || name == L"..") continue;
        std::wstring path = folder + L"\\" + name;
        // DeleteFileW refuses a read-only file, and tests do write some, so the attribute is
        // cleared first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          removeAll(path);
        } else {
          DeleteFileW(path.c_str());
        }
      } while (FindNextFileW(search, &entry));
      // Closed before the folder is removed, as an open search handle keeps the folder in use.
      FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
  }
  std::string path_;
};

}  // namespace rollfwd
