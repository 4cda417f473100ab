// Outputs that appear only when complete, and a run's outputs that appear all together or not
// at all, files that were under their names included.
#include "tools/korvo-render/output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/tool/tool_test_util.h"

namespace korvo::test {
namespace {

namespace fs = std::filesystem;

struct PublishCase {
  const char* name;
  std::vector<bool> had_old;  // per output: a file was under its name before the run
  int failing;                // the output whose name became a directory meanwhile; -1: none
};

class PublishAllTest : public ::testing::TestWithParam<PublishCase> {};

std::string Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

// Every new file in place and every old one gone, or every name as it was: the old files
// back with their bytes, the names that were free free again, and no temporary left.
TEST_P(PublishAllTest, AllOrNothingIncludingTheFilesThatWereThere) {
  const PublishCase& c = GetParam();
  ScratchDir dir;
  const std::vector<std::string> names = {"a.webm", "b.mp4", "c.png"};
  std::vector<std::unique_ptr<OutputFile>> files;
  std::vector<OutputFile*> pointers;
  std::string expected_listing;
  for (size_t i = 0; i < names.size(); ++i) {
    const bool failing = static_cast<int>(i) == c.failing;
    if (c.had_old[i] && !failing) WriteFile(dir / names[i], "old " + names[i]);
    std::string error;
    files.push_back(OutputFile::Create(dir / names[i], &error));
    ASSERT_NE(files.back(), nullptr) << error;
    fputs(("new " + names[i]).c_str(), files.back()->stream());
    ASSERT_TRUE(files.back()->Close(&error)) << error;
    pointers.push_back(files.back().get());
    // The name taken by a directory while the run went on.
    if (failing) fs::create_directory(dir / names[i]);
    if (c.failing < 0 || failing || c.had_old[i]) {
      expected_listing += names[i] + (failing ? "/ " : " ");
    }
  }
  std::string error;
  const bool published = PublishAll(pointers, &error);
  EXPECT_EQ(published, c.failing < 0) << error;
  // Published, the new files have taken their names; otherwise their owners still hold the
  // temporaries.
  if (published) {
    EXPECT_EQ(Listing(dir.path()), expected_listing);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (static_cast<int>(i) == c.failing) continue;
    if (c.failing < 0) {
      EXPECT_EQ(ReadAll(dir / names[i]), "new " + names[i]);
    } else if (c.had_old[i]) {
      EXPECT_EQ(ReadAll(dir / names[i]), "old " + names[i]);
    }
  }
  if (c.failing >= 0) {
    EXPECT_EQ(error, "cannot rename onto " + (dir / names[c.failing]) + ": Is a directory");
  }
  files.clear();  // and the owners leave nothing behind
  EXPECT_EQ(Listing(dir.path()), expected_listing);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PublishAllTest,
    ::testing::Values(PublishCase{"AllNew", {false, false, false}, -1},
                      PublishCase{"AllReplaced", {true, true, true}, -1},
                      PublishCase{"SomeReplaced", {true, false, true}, -1},
                      PublishCase{"FirstFails", {false, true, true}, 0},
                      PublishCase{"MiddleFailsAfterAReplacement", {true, true, false}, 1},
                      PublishCase{"LastFailsAfterNewAndReplaced", {false, true, true}, 2}),
    [](const ::testing::TestParamInfo<PublishCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvo::test
