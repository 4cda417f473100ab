// The GL error check, glEnumName and GLTypes::Map on a real context.
#include "image-matting/src/opengl/gl_check.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image-matting/src/opengl/gl_types.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace {

using korvo::test::GlTest;
using korvo::test::LogCapture;
using korvo::test::LogLine;

// Binding a vertex array name that was never generated raises GL_INVALID_OPERATION.
void ProvokeInvalidOperation() { glBindVertexArray(4242); }
// An unknown capability raises GL_INVALID_ENUM.
void ProvokeInvalidEnum() { glEnable(0x1234); }

std::vector<LogLine> OpenGlLines(const LogCapture& log) {
  std::vector<LogLine> lines;
  for (const LogLine& line : log.Lines()) {
    if (line.tag == "OpenGL") lines.push_back(line);
  }
  return lines;
}

using GlCheckTest = GlTest;

TEST_F(GlCheckTest, LogsOneLineWithTheGuardedCallsSite) {
  LogCapture log;
  ProvokeInvalidOperation();
  const int line = __LINE__ + 1;
  OSTRA_GL_CHECK();

  const std::vector<LogLine> lines = OpenGlLines(log);
  ASSERT_EQ(lines.size(), 1U) << log.Dump();
  EXPECT_EQ(lines[0].Message(), "GL ERROR, err no=1282, err str=GL_INVALID_OPERATION");
  EXPECT_EQ(lines[0].Site(), "gl_check_test.cc:" + std::to_string(line));
  EXPECT_EQ(lines[0].priority, 6) << "kLogError is Android's ERROR priority";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the check takes the flag off";
}

TEST_F(GlCheckTest, NoErrorLogsNothing) {
  LogCapture log;
  glClear(GL_COLOR_BUFFER_BIT);
  OSTRA_GL_CHECK();
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST_F(GlCheckTest, EachCheckTakesAtMostOneFlag) {
  LogCapture log;
  ProvokeInvalidOperation();
  ProvokeInvalidEnum();
  OSTRA_GL_CHECK();
  const std::vector<LogLine> first = OpenGlLines(log);
  ASSERT_EQ(first.size(), 1U) << log.Dump();
  EXPECT_EQ(first[0].Message(), "GL ERROR, err no=1282, err str=GL_INVALID_OPERATION");

  // GL may keep one flag per error kind or only the first one (Mesa keeps the first); either
  // way a second flag, if any, comes out of the next check and not of the first.
  OSTRA_GL_CHECK();
  const std::vector<LogLine> all = OpenGlLines(log);
  ASSERT_LE(all.size(), 2U) << log.Dump();
  if (all.size() == 2) {
    EXPECT_EQ(all[1].Message(), "GL ERROR, err no=1280, err str=GL_INVALID_ENUM");
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

bool g_reached_end = false;

bool GuardedOperation(bool provoke) {
  g_reached_end = false;
  if (provoke) ProvokeInvalidOperation();
  OSTRA_GL_CHECK_RETURN();
  g_reached_end = true;
  return true;
}

TEST_F(GlCheckTest, ReturningFormEndsTheOperationWithFalse) {
  LogCapture log;
  EXPECT_TRUE(GuardedOperation(false));
  EXPECT_TRUE(g_reached_end);
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();

  EXPECT_FALSE(GuardedOperation(true));
  EXPECT_FALSE(g_reached_end) << "the statement after the check must not run";
  EXPECT_EQ(log.Count("OpenGL", "GL ERROR, err no=1282, err str=GL_INVALID_OPERATION"), 1U)
      << log.Dump();
}

TEST(GlEnumNameTest, NamesTheTenValuesAndFallsBackOtherwise) {
  const struct {
    unsigned value;
    const char* name;
  } kCases[] = {
      {0x0500, "GL_INVALID_ENUM"},
      {0x0501, "GL_INVALID_VALUE"},
      {0x0502, "GL_INVALID_OPERATION"},
      {0x0505, "GL_OUT_OF_MEMORY"},
      {0x0506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
      {0x1702, "GL_TEXTURE"},
      {0x8CD6, "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"},
      {0x8CD7, "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"},
      {0x8CDD, "GL_FRAMEBUFFER_UNSUPPORTED"},
      {0x8D41, "GL_RENDERBUFFER"},
      // Not in the table: no error, the two codes between 0x0502 and 0x0505, a complete
      // frame buffer, the incomplete-dimensions status, and values near the named ones.
      {0, "<GLenum?>"},
      {0x0503, "<GLenum?>"},
      {0x0504, "<GLenum?>"},
      {0x8CD5, "<GLenum?>"},
      {0x8CD9, "<GLenum?>"},
      {0x0507, "<GLenum?>"},
      {0x8D40, "<GLenum?>"},
      {0xFFFFFFFFu, "<GLenum?>"},
  };
  for (const auto& c : kCases) {
    const char* name = ostra::glEnumName(c.value);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name) << "value 0x" << std::hex << c.value;
  }
}

TEST(GlTypesMapTest, MapsUsageHintsAndDefaultsToStatic) {
  EXPECT_EQ(ostra::GLTypes::Map(ostra::kBufferUsageStatic), static_cast<GLenum>(GL_STATIC_DRAW));
  EXPECT_EQ(ostra::GLTypes::Map(ostra::kBufferUsageDynamic), static_cast<GLenum>(GL_DYNAMIC_DRAW));
  EXPECT_EQ(ostra::GLTypes::Map(ostra::kBufferUsageStream), static_cast<GLenum>(GL_STREAM_DRAW));
  for (int value : {3, 4, 127, 255}) {
    EXPECT_EQ(ostra::GLTypes::Map(static_cast<ostra::BufferUsage>(value)),
              static_cast<GLenum>(GL_STATIC_DRAW))
        << value;
  }
  static_assert(sizeof(ostra::BufferUsage) == 1, "the usage hint is held in one byte");
}

}  // namespace
