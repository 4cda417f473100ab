// GLFrameBuffer: completeness, failures through the returning check, drawing into it.
#include "image-matting/src/opengl/gl_frame_buffer.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace {

using korvo::test::GlTest;
using korvo::test::LogCapture;
using korvo::test::LogLine;
using korvo::test::Rgba;

// The value starts at -1, and a query that GL refuses writes nothing, so a failed query comes back
// as -1 and matches none of the bindings or units the tests expect.
GLint GetInt(GLenum name) {
  GLint value = -1;
  glGetIntegerv(name, &value);
  return value;
}

using GlFrameBufferTest = GlTest;

TEST_F(GlFrameBufferTest, CompleteFrameBufferLogsItsTextureAndRestoresBindings) {
  LogCapture log;
  ostra::GLFrameBuffer fbo;
  ASSERT_TRUE(fbo.CreateFrameBuffer(8, 4)) << log.Dump();
  ASSERT_NE(fbo.GetFboTexture(), nullptr);
  // The name is kept because the log line, the attachment query and the final binding check below
  // are all compared with it.
  const GLuint texture = fbo.GetFboTexture()->GetId();
  ASSERT_NE(texture, 0U);

  std::vector<std::string> messages;
  for (const LogLine& line : log.Lines()) messages.push_back(line.tag + ": " + line.Message());
  // The whole list is compared in order, so an extra line under any tag, such as a GL error, fails
  // the test as surely as a missing one.
  const std::vector<std::string> expected = {
      "GLFrameBuffer: create frame buffer, width=8, height=4",
      "GLTexture: texture created, num=1",
      "GLTexture: fbo texture created, id=" + std::to_string(texture),
  };
  EXPECT_EQ(messages, expected);

  EXPECT_EQ(GetInt(GL_FRAMEBUFFER_BINDING), 0);
  EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), 0);
  EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0);

  // Drawing into it lands in the attachment, at its size.
  fbo.Bind();
  EXPECT_EQ(static_cast<GLuint>(GetInt(GL_FRAMEBUFFER_BINDING)), fbo.GetFbo());
  glViewport(0, 0, 8, 4);
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  GLint attached = 0;
  // This asks about the frame buffer bound at the moment, so it has to run before Unbind: frame
  // buffer zero has no GL_COLOR_ATTACHMENT0 to ask about.
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
  EXPECT_EQ(static_cast<GLuint>(attached), texture);
  const korvo::test::Image image = ReadBound(8, 4);
  EXPECT_EQ(image.At(0, 0), (Rgba{255, 0, 0, 255}));
  // (7, 3) is the corner opposite (0, 0), at 8 - 1 and 4 - 1, so the red must have reached the
  // full size asked for.
  EXPECT_EQ(image.At(7, 3), (Rgba{255, 0, 0, 255}));
  ostra::GLFrameBuffer::Unbind();
  EXPECT_EQ(GetInt(GL_FRAMEBUFFER_BINDING), 0);

  // Unit 2 is made active first so that ending on unit 0 proves BindFboTexture switched units
  // itself. The 2D binding read afterwards is that of the active unit, hence unit 0.
  glActiveTexture(GL_TEXTURE2);
  fbo.BindFboTexture();
  EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
  EXPECT_EQ(static_cast<GLuint>(GetInt(GL_TEXTURE_BINDING_2D)), texture);
}

// The attachment is made as the renderers' pass targets are: the same sampling, one immutable
// RGBA8 level.
TEST_F(GlFrameBufferTest, AttachmentIsStoredAsEveryPassTarget) {
  ostra::GLFrameBuffer fbo;
  ASSERT_TRUE(fbo.CreateFrameBuffer(8, 4));
  const ostra::GLTextureName target = ostra::GLFrameBuffer::MakeTarget(GL_LINEAR, 8, 4);
  ASSERT_TRUE(target);
  const GLenum kParameters[] = {GL_TEXTURE_IMMUTABLE_FORMAT, GL_TEXTURE_IMMUTABLE_LEVELS,
                                GL_TEXTURE_MIN_FILTER,       GL_TEXTURE_MAG_FILTER,
                                GL_TEXTURE_WRAP_S,           GL_TEXTURE_WRAP_T};
  for (const GLenum parameter : kParameters) {
    // The two start values differ, so if GL refused a parameter and wrote neither, the comparison
    // would fail instead of passing on equal leftovers.
    GLint attachment = -1, pass_target = -2;
    glBindTexture(GL_TEXTURE_2D, fbo.GetFboTexture()->GetId());
    glGetTexParameteriv(GL_TEXTURE_2D, parameter, &attachment);
    glBindTexture(GL_TEXTURE_2D, target.get());
    glGetTexParameteriv(GL_TEXTURE_2D, parameter, &pass_target);
    EXPECT_EQ(attachment, pass_target) << "parameter 0x" << std::hex << parameter;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlFrameBufferTest, UnbindReturnsToZeroWhateverTheHostHadBound) {
  GLuint host = 0;
  glGenFramebuffers(1, &host);
  glBindFramebuffer(GL_FRAMEBUFFER, host);
  ostra::GLFrameBuffer fbo;
  ASSERT_TRUE(fbo.CreateFrameBuffer(2, 2));
  // Creating the frame buffer leaves binding zero behind, so the host's is bound again here.
  // Otherwise the test could not tell a return to zero from a return to what was bound before
  // Bind.
  glBindFramebuffer(GL_FRAMEBUFFER, host);
  fbo.Bind();
  ostra::GLFrameBuffer::Unbind();
  EXPECT_EQ(GetInt(GL_FRAMEBUFFER_BINDING), 0);
  glDeleteFramebuffers(1, &host);
}

TEST_F(GlFrameBufferTest, ZeroSizeIsIncomplete) {
  LogCapture log;
  // Declared outside the block so the name can still be asked about once the destructor has run.
  GLuint name = 0;
  {
    ostra::GLFrameBuffer fbo;
    EXPECT_FALSE(fbo.CreateFrameBuffer(0, 0));
    EXPECT_EQ(log.Count("GLFrameBuffer", "create frame buffer, width=0, height=0"), 1U);
    EXPECT_EQ(log.Count("GLFrameBuffer", "Failed to create frame buffer object"), 1U) << log.Dump();
    EXPECT_EQ(log.CountContaining("fbo texture created"), 0U);
    name = fbo.GetFbo();
    // A zero name would make the glIsFramebuffer check below pass without proving anything, as GL
    // answers false for zero.
    EXPECT_NE(name, 0U);
  }
  EXPECT_FALSE(glIsFramebuffer(name)) << "the destructor deletes a failed frame buffer too";
  EXPECT_EQ(GetInt(GL_FRAMEBUFFER_BINDING), 0);
}

TEST_F(GlFrameBufferTest, NegativeWidthFailsThroughTheGlErrorCheck) {
  LogCapture log;
  ostra::GLFrameBuffer fbo;
  // A negative width is not above the texture limit, so it gets as far as GL, which raises the
  // error (1281 is 0x0501).
  EXPECT_FALSE(fbo.CreateFrameBuffer(-4, 4));
  EXPECT_EQ(log.Count("OpenGL", "GL ERROR, err no=1281, err str=GL_INVALID_VALUE"), 1U)
      << log.Dump();
  EXPECT_EQ(log.Count("GLFrameBuffer", "Failed to create frame buffer object"), 0U)
      << "the check ends the operation before the status is asked";
  EXPECT_EQ(log.CountContaining("fbo texture created"), 0U);
}

TEST_F(GlFrameBufferTest, SizeAboveTheTextureLimitIsRefusedBeforeGl) {
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  LogCapture log;
  ostra::GLFrameBuffer fbo;
  // Only the height is over, and by just one, which pins the exact edge of the limit.
  EXPECT_FALSE(fbo.CreateFrameBuffer(4, max_size + 1));
  EXPECT_EQ(log.Count("GLFrameBuffer", "frame buffer size not supported, width=4, height=" +
                                           std::to_string(max_size + 1)),
            1U)
      << log.Dump();
  // No name and no texture object exist after this refusal, unlike the zero-size failure, which
  // leaves a frame buffer name for the destructor to delete.
  EXPECT_EQ(fbo.GetFbo(), 0U);
  EXPECT_EQ(fbo.GetFboTexture(), nullptr);
}

TEST_F(GlFrameBufferTest, EmptyObjectHasNoTextureToBind) {
  ostra::GLFrameBuffer fbo;
  EXPECT_EQ(fbo.GetFboTexture(), nullptr);
  // With a texture, BindFboTexture moves to unit 0, so unit 1 still being active afterwards shows
  // that the call returned without touching GL's unit state.
  glActiveTexture(GL_TEXTURE1);
  fbo.BindFboTexture();
  EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE1);
}

}  // namespace
