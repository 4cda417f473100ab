#ifndef KORVO_TESTS_TOOL_TOOL_TEST_UTIL_H_
#define KORVO_TESTS_TOOL_TOOL_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace korvo::test {

// A fresh directory per test under the build's test output, removed when the test passes.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("KORVO_TEST_OUTPUT");
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(base != nullptr ? base : "/tmp") / "tool" /
            (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(path_);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

}  // namespace korvo::test

#endif  // KORVO_TESTS_TOOL_TOOL_TEST_UTIL_H_
