// GLVertexBuffer: the recorded attribute layout, the vertex array's state, a real draw.
#include "image-matting/src/opengl/gl_vertex_buffer.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "image-matting/src/opengl/gl_program.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace {

using korvo::test::GlTest;
using korvo::test::LogCapture;
using korvo::test::Rgba;
using ostra::GLVertexBuffer;
using ostra::VertexBuffer;

// The renderers' quad layout: positions (3 floats) at 0, texture coordinates (2 floats) at 1.
constexpr float kPositions[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
// Each pair belongs to the position at the same index: bottom left, bottom right, top right, top
// left. The coordinates run from 0 to 1 where the positions run from -1 to 1.
constexpr float kCoords[] = {0, 0, 1, 0, 1, 1, 0, 1};
// Two triangles that share the diagonal from corner 0 to corner 2. The 16-bit type has to match
// the GL_UNSIGNED_SHORT passed to the draw.
constexpr uint16_t kIndices[] = {0, 1, 2, 0, 2, 3};

// The second value is the shader location, the third the size in bytes (48 and 32) and the fourth
// the floats per vertex, from which the stride follows.
const VertexBuffer kAttributes[] = {
    {kPositions, 0, sizeof(kPositions), 3, ostra::kBufferUsageStatic},
    {kCoords, 1, sizeof(kCoords), 2, ostra::kBufferUsageStatic},
};
// Index data feeds no shader attribute, so its location and component count are 0.
const VertexBuffer kElements = {kIndices, 0, sizeof(kIndices), 0, ostra::kBufferUsageStatic};

// The locations must match those in kAttributes, since nothing looks the attributes up by name.
constexpr const char* kVertex = R"(#version 300 es
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 coord;
out vec2 v_coord;
void main() {
  v_coord = coord;
  gl_Position = vec4(position, 1.0);
}
)";
// Writes the texture coordinates out as red and green, which gives each corner of the quad its own
// colour.
constexpr const char* kFragment = R"(#version 300 es
precision mediump float;
in vec2 v_coord;
out vec4 color;
void main() { color = vec4(v_coord, 0.0, 1.0); }
)";

GLint GetInt(GLenum name) {
  GLint value = -1;
  glGetIntegerv(name, &value);
  return value;
}

// Answers for the vertex array that is bound at the time of the call.
GLint Attrib(GLuint index, GLenum name) {
  GLint value = -1;
  glGetVertexAttribiv(index, name, &value);
  return value;
}

// The vertex array is created first, because the attribute layout and the element buffer are
// recorded in whichever one is bound. It is still bound on return, which the tests rely on.
std::unique_ptr<GLVertexBuffer> MakeQuad() {
  auto quad = std::make_unique<GLVertexBuffer>();
  quad->CreateVertexArray();
  quad->BindBuffers(kAttributes, 2);
  quad->BindElementBuffer(&kElements);
  return quad;
}

using GlVertexBufferTest = GlTest;

TEST_F(GlVertexBufferTest, RecordsTightStridesForEachAttribute) {
  LogCapture log;
  auto quad = MakeQuad();
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
  ASSERT_NE(quad->GetVAO(), 0U);
  EXPECT_EQ(static_cast<GLuint>(GetInt(GL_VERTEX_ARRAY_BINDING)), quad->GetVAO());

  const struct {
    GLuint location;
    GLint size;
    GLint stride;
    int buffer;
  } kExpected[] = {{0, 3, 12, 0}, {1, 2, 8, 1}};
  // Strides are tight: 3 floats take 12 bytes and 2 floats take 8.
  for (const auto& e : kExpected) {
    EXPECT_EQ(Attrib(e.location, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE) << e.location;
    EXPECT_EQ(Attrib(e.location, GL_VERTEX_ATTRIB_ARRAY_SIZE), e.size) << e.location;
    EXPECT_EQ(Attrib(e.location, GL_VERTEX_ATTRIB_ARRAY_STRIDE), e.stride) << e.location;
    EXPECT_EQ(Attrib(e.location, GL_VERTEX_ATTRIB_ARRAY_TYPE), GL_FLOAT) << e.location;
    EXPECT_EQ(Attrib(e.location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED), GL_FALSE) << e.location;
    EXPECT_EQ(static_cast<GLuint>(Attrib(e.location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING)),
              quad->GetVBO(e.buffer))
        << e.location;
    // The GL_ARRAY_BUFFER binding is not part of the vertex array, so binding here does not
    // disturb the recorded layout.
    glBindBuffer(GL_ARRAY_BUFFER, quad->GetVBO(e.buffer));
    GLint bytes = 0, usage = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(bytes, kAttributes[e.buffer].size);
    EXPECT_EQ(usage, GL_STATIC_DRAW);
  }
  EXPECT_EQ(static_cast<GLuint>(GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING)), quad->GetEBO());
}

TEST_F(GlVertexBufferTest, VertexArrayRestoresItsStateAndDraws) {
  auto quad = MakeQuad();
  // With the default vertex array bound, the quad's element buffer and enabled attributes must
  // disappear, which shows that they belong to its own array.
  glBindVertexArray(0);
  EXPECT_EQ(GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0);
  EXPECT_EQ(Attrib(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_FALSE);

  quad->BindVertexArray();
  EXPECT_EQ(static_cast<GLuint>(GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING)), quad->GetEBO());
  EXPECT_EQ(Attrib(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);
  EXPECT_EQ(Attrib(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);

  ostra::GLProgram program;
  ASSERT_TRUE(program.CreateProgram(kVertex, kFragment));
  program.UseProgram();
  glViewport(0, 0, width_, height_);
  // Cleared to blue, while the expected corners have no blue at all, so a corner the quad missed
  // would fail.
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // With an element buffer bound, the last argument is a byte offset into it, so nullptr means the
  // first index.
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
  glUseProgram(0);

  // Row 0 of the image is the top. On a side of 64 pixels the outermost centres give 255 * 0.5 /
  // 64, about 2, and 255 * 63.5 / 64, about 253.
  const korvo::test::Image image = ReadSurface();
  // Texture coordinates reach the corners' pixel centres as 0.5/64 and 63.5/64: within 2 steps.
  EXPECT_COLOR_NEAR(image.At(0, height_ - 1), (Rgba{0, 0, 0, 255}), 2);     // bottom left
  EXPECT_COLOR_NEAR(image.At(width_ - 1, 0), (Rgba{255, 255, 0, 255}), 2);  // top right
  EXPECT_COLOR_NEAR(image.At(width_ - 1, height_ - 1), (Rgba{255, 0, 0, 255}), 2);
  EXPECT_COLOR_NEAR(image.At(0, 0), (Rgba{0, 255, 0, 255}), 2);
}

// No buffer object exists in the context among the low names Mesa hands out.
bool NoBuffers() {
  for (GLuint name = 1; name < 64; ++name) {
    if (glIsBuffer(name)) return false;
  }
  return true;
}

TEST_F(GlVertexBufferTest, NullOrEmptyInputsMakeNothing) {
  LogCapture log;
  // No vertex array is created here, so a buffer or binding found afterwards could only come from
  // the calls under test.
  GLVertexBuffer quad;
  quad.BindBuffers(nullptr, 2);
  quad.BindBuffers(kAttributes, 0);
  quad.BindBuffers(kAttributes, -1);
  quad.BindElementBuffer(nullptr);
  EXPECT_EQ(quad.GetVBO(0), 0U);
  EXPECT_EQ(quad.GetEBO(), 0U);
  EXPECT_EQ(quad.GetVAO(), 0U);
  // The getters report only names the object kept, so this also catches a buffer that was made and
  // then forgotten.
  EXPECT_TRUE(NoBuffers());
  EXPECT_EQ(GetInt(GL_ARRAY_BUFFER_BINDING), 0);
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST_F(GlVertexBufferTest, DestructorDeletesEveryName) {
  GLuint vao = 0, vbo0 = 0, vbo1 = 0, ebo = 0;
  {
    auto quad = MakeQuad();
    vao = quad->GetVAO();
    vbo0 = quad->GetVBO(0);
    vbo1 = quad->GetVBO(1);
    ebo = quad->GetEBO();
    // The names must be live here, or the checks after the block would pass for names that never
    // existed.
    EXPECT_TRUE(glIsVertexArray(vao));
    EXPECT_TRUE(glIsBuffer(vbo0) && glIsBuffer(vbo1) && glIsBuffer(ebo));
  }
  EXPECT_FALSE(glIsVertexArray(vao));
  EXPECT_FALSE(glIsBuffer(vbo0));
  EXPECT_FALSE(glIsBuffer(vbo1));
  EXPECT_FALSE(glIsBuffer(ebo));
}

}  // namespace
