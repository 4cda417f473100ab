/*
 * Checks the EGL host that GL tests draw on: the context it makes, the row order of its read-back,
 * and whether one host outlives another. The fixture's tests share a 16 x 8 surface size, while
 * the last test creates its own hosts and picks the current one itself.
 */
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/egl_host.h"
#include "tests/support/gl_test.h"

namespace korvo::test {
namespace {

class HostTest : public GlTest {
 protected:
  HostTest() : GlTest(16, 8) {}
};

TEST_F(HostTest, ContextIsGles3AndPbufferIsFrameBufferZero) {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  // Comparing 12 characters stops after "3.", so every ES 3 minor version passes.
  EXPECT_EQ(std::strncmp(version, "OpenGL ES 3.", 12), 0) << version;
  // Starts at -1 so a query that writes nothing cannot pass as frame buffer 0.
  GLint fbo = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
  EXPECT_EQ(fbo, 0);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
}

TEST_F(HostTest, ReadsBackClearedColourTopRowFirst) {
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // Bottom half green: glReadPixels rows start at the bottom, ReadSurface turns them round.
  glEnable(GL_SCISSOR_TEST);
  // The scissor limits glClear to GL rows 0 to 3, which are image rows 4 to 7 after the turn; row
  // 3 is therefore the last red one.
  glScissor(0, 0, 16, 4);
  glClearColor(0.0f, 1.0f, 0.0f, 0.5f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  const Image image = ReadSurface();
  ASSERT_EQ(image.pixels.size(), 16u * 8u * 4u);
  EXPECT_EQ(image.At(0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(image.At(15, 3), (Rgba{255, 0, 0, 255}));
  EXPECT_COLOR_NEAR(image.At(0, 7), (Rgba{0, 255, 0, 128}), 1);  // 0.5 rounds to 127 or 128
}

TEST(EglHostTest, TwoHostsInOneProcess) {
  std::string error;
  auto first = EglHost::Create(4, 4, &error);
  ASSERT_NE(first, nullptr) << error;
  auto second = EglHost::Create(8, 8, &error);
  ASSERT_NE(second, nullptr) << error;
  // Destroying one host must leave the other's context and surface usable.
  first.reset();
  ASSERT_TRUE(second->MakeCurrent());
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  const auto pixels = second->ReadSurface();
  ASSERT_EQ(pixels.size(), 8u * 8u * 4u);
  // Byte 2 is the blue channel of the first RGBA pixel.
  EXPECT_EQ(pixels[2], 255);
}

}  // namespace
}  // namespace korvo::test
