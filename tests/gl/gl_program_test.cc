// GLProgram against Mesa's GLSL ES 3.00 compiler and linker.
#include "image-matting/src/opengl/gl_program.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace {

using korvo::test::GlTest;
using korvo::test::LogCapture;
using korvo::test::LogLine;

// The raw string opens directly with #version because GLSL ES 3.00 requires that directive on the
// first line; a line break before it would break the compile. The output coord matches the input
// of kFragment in name and type, which the link depends on.
constexpr const char* kVertex = R"(#version 300 es
layout(location = 0) in vec4 position;
out vec2 coord;
void main() {
  coord = position.xy;
  gl_Position = position;
}
)";

constexpr const char* kFragment = R"(#version 300 es
precision mediump float;
in vec2 coord;
out vec4 color;
void main() { color = vec4(coord, 0.0, 1.0); }
)";

// Stands in for either stage: the version line is valid and the body is a syntax error in a vertex
// and a fragment shader alike.
constexpr const char* kBrokenSource = R"(#version 300 es
void main() { this is not glsl; }
)";

// Reads a varying that the vertex shader above does not write: compiles, fails to link.
constexpr const char* kUnmatchedFragment = R"(#version 300 es
precision mediump float;
in vec3 missing_varying;
out vec4 color;
void main() { color = vec4(missing_varying, 1.0); }
)";

// Shader objects alive in the context, found by probing the low names Mesa hands out.
int LiveShaders() {
  int count = 0;
  // Name 0 is never an object, so probing starts at 1. Programs share the name space with shaders
  // but glIsShader is false for them, so they do not add to the count. A shader named 256 or above
  // would be missed.
  for (GLuint name = 1; name < 256; ++name) {
    if (glIsShader(name)) ++count;
  }
  return count;
}

// Returns the first GLProgram message that starts with the prefix, or an empty string if there is
// none. rfind with position 0 can match only at the start. Tests search by prefix because the info
// log that follows is the driver's own wording.
std::string MessageWithPrefix(const LogCapture& log, const std::string& prefix) {
  for (const LogLine& line : log.Lines()) {
    if (line.tag == "GLProgram" && line.Message().rfind(prefix, 0) == 0) return line.Message();
  }
  return "";
}

bool OpenGlErrorFree(const LogCapture& log) {
  for (const LogLine& line : log.Lines()) {
    if (line.tag == "OpenGL") return false;
  }
  return true;
}

using GlProgramTest = GlTest;

TEST_F(GlProgramTest, LinkedProgramKeepsNoShaderObjects) {
  LogCapture log;
  GLuint id = 0;
  {
    ostra::GLProgram program;
    ASSERT_TRUE(program.CreateProgram(kVertex, kFragment)) << log.Dump();
    id = program.GetId();
    ASSERT_NE(id, 0U);
    EXPECT_TRUE(glIsProgram(id));
    GLint linked = 0;
    glGetProgramiv(id, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    // Starts at -1 so that a query that writes nothing cannot pass for the expected 0.
    GLint attached = -1;
    glGetProgramiv(id, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 0);
    EXPECT_EQ(LiveShaders(), 0) << "both shaders must be deleted once the program linked";

    program.UseProgram();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), id);
    // GL only marks a program for deletion while it is current, and glIsProgram stays true until
    // then. Without this reset the check after the block would fail even though the destructor had
    // run.
    glUseProgram(0);
  }
  EXPECT_FALSE(glIsProgram(id));
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST_F(GlProgramTest, VertexCompileFailureLogsInfoLogAndStops) {
  LogCapture log;
  {
    ostra::GLProgram program;
    EXPECT_FALSE(program.CreateProgram(kBrokenSource, kFragment));
    const std::string info = MessageWithPrefix(log, "GL shader check, ");
    // The message must be longer than the bare prefix, which proves that the compiler's info log
    // was appended to it.
    EXPECT_GT(info.size(), std::string("GL shader check, ").size()) << log.Dump();
    EXPECT_EQ(log.Count("GLProgram", "failed to compile vertex shader"), 1U) << log.Dump();
    EXPECT_EQ(log.Count("GLProgram", "failed to compile frag shader"), 0U);
    // The one live shader is the vertex shader that failed: it stays until the program object is
    // destroyed.
    EXPECT_EQ(LiveShaders(), 1) << "the fragment shader must not be compiled";
    GLint attached = -1;
    glGetProgramiv(program.GetId(), GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 0);
    // Empties the capture so that the checks after the block see only what the destructor logs.
    log.Clear();
  }
  // Destruction deletes the shader that failed; it was never attached, so nothing is detached
  // and GL raises no error.
  EXPECT_TRUE(OpenGlErrorFree(log)) << log.Dump();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(LiveShaders(), 0);
}

TEST_F(GlProgramTest, FragmentCompileFailureLogsItsOwnMessage) {
  LogCapture log;
  {
    ostra::GLProgram program;
    EXPECT_FALSE(program.CreateProgram(kVertex, kBrokenSource));
    EXPECT_FALSE(MessageWithPrefix(log, "GL shader check, ").empty()) << log.Dump();
    EXPECT_EQ(log.Count("GLProgram", "failed to compile frag shader"), 1U) << log.Dump();
    EXPECT_EQ(log.Count("GLProgram", "failed to compile vertex shader"), 0U);
    // The compiled vertex shader and the failed fragment shader are both still held here; the
    // destructor has to delete the two of them.
    EXPECT_EQ(LiveShaders(), 2);
    log.Clear();
  }
  // Both shaders exist, neither was attached: both are deleted, none detached.
  EXPECT_EQ(LiveShaders(), 0);
  EXPECT_TRUE(OpenGlErrorFree(log)) << log.Dump();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlProgramTest, LinkFailureLogsInfoLogAndKeepsShadersAttached) {
  LogCapture log;
  {
    ostra::GLProgram program;
    EXPECT_FALSE(program.CreateProgram(kVertex, kUnmatchedFragment));
    const std::string info = MessageWithPrefix(log, "GL program check, ");
    EXPECT_GT(info.size(), std::string("GL program check, ").size()) << log.Dump();
    EXPECT_EQ(MessageWithPrefix(log, "GL shader check, "), "") << "both shaders compiled";
    EXPECT_EQ(log.Count("GLProgram", "failed to compile vertex shader"), 0U);
    EXPECT_EQ(log.Count("GLProgram", "failed to compile frag shader"), 0U);
    // Starts at 0, not -1 as elsewhere, which is just as far from the expected 2 if the query
    // writes nothing.
    GLint attached = 0;
    glGetProgramiv(program.GetId(), GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 2);
    log.Clear();
  }
  // An attached shader outlives glDeleteShader until it is detached or its program goes, so a
  // count of 0 shows that both were fully released.
  EXPECT_EQ(LiveShaders(), 0);
  EXPECT_TRUE(log.Lines().empty()) << "attached shaders detach without error\n" << log.Dump();
}

TEST_F(GlProgramTest, NullSourcesCompileNothingAndReturnTheLinkResult) {
  LogCapture log;
  ostra::GLProgram program;
  const bool result = program.CreateProgram(nullptr, nullptr);
  ASSERT_NE(program.GetId(), 0U);
  GLint linked = -1;
  glGetProgramiv(program.GetId(), GL_LINK_STATUS, &linked);
  // The return value is first tied to the driver's own link status, then that status is pinned to
  // false, so a mismatch can be told from a driver that links an empty program.
  EXPECT_EQ(result, linked == GL_TRUE);
  EXPECT_FALSE(result) << "GLSL ES cannot link a program without shaders";
  EXPECT_EQ(LiveShaders(), 0);
  EXPECT_EQ(log.Count("GLProgram", "failed to compile vertex shader"), 0U);
  EXPECT_EQ(log.Count("GLProgram", "failed to compile frag shader"), 0U);
  EXPECT_TRUE(OpenGlErrorFree(log)) << log.Dump();
}

}  // namespace
