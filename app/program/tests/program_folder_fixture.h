#pragma once
// Test support for the program's tests: a fixture base holding a fresh
// temporary folder that stands for the program's folder. The folder is
// removed after the derived fixture's members are gone, so a program the
// fixture owns has ended before its files go.
// Thread safety: the GUI thread only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace app::test {

class ProgramFolderTest : public ::testing::Test {
 protected:
  // Folder <tmp>/zumek-<tag>-XXXXXX.
  explicit ProgramFolderTest(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("zumek-" + tag + "-XXXXXX")).string();
    folder_ = ::mkdtemp(pattern.data());
  }
  ~ProgramFolderTest() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::filesystem::path folder_;
};

}  // namespace app::test
