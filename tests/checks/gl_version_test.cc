// The context the suites run on is the one asked for: ES 3.x by default, and exactly the
// version that MESA_GLES_VERSION_OVERRIDE names when a CI pass sets it (3.0, as on a phone that
// has no more), so that such a pass cannot quietly run on 3.2.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/gl_test.h"

namespace korvo::test {
namespace {

using GlVersionTest = GlTest;

TEST_F(GlVersionTest, ContextHasTheVersionAskedFor) {
  const char* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(text, nullptr);
  const std::string version = text;
  const char* override_version = std::getenv("MESA_GLES_VERSION_OVERRIDE");
  const std::string expected =
      std::string("OpenGL ES ") + (override_version != nullptr ? override_version : "3.");
  EXPECT_EQ(version.rfind(expected, 0), 0U) << version;
  RecordProperty("gl_version", version);
}

}  // namespace
}  // namespace korvo::test
