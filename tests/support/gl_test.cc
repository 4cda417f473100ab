/*
 * Gives each GL test a headless context, reads frame buffers back as images, compares colours and
 * saves pictures as PNG. SetUp makes the host whose current context the reads need, and TearDown
 * looks for a pending GL error before releasing it. ReadSurface goes through ReadBound and, once
 * the test has failed, through DumpImage.
 */
#include "tests/support/gl_test.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/korvo-render/png_io.h"

namespace korvo::test {

std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

Rgba Image::At(int x, int y) const {
  // Rows are packed, four bytes a pixel: in a 64 wide image (2, 1) starts at (64 + 2) * 4 = 264. x
  // and y must lie inside the image.
  const size_t i = (static_cast<size_t>(y) * width + x) * 4;
  return Rgba{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

::testing::AssertionResult ColorNear(const Rgba& actual, const Rgba& expected, int tolerance) {
  const bool near = std::abs(actual.r - expected.r) <= tolerance &&
                    std::abs(actual.g - expected.g) <= tolerance &&
                    std::abs(actual.b - expected.b) <= tolerance &&
                    std::abs(actual.a - expected.a) <= tolerance;
  if (near) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "colour " << actual << " is not within " << tolerance << " of " << expected;
}

bool WritePng(const std::string& path, const Image& image) {
  RgbaImage copy;
  copy.width = image.width;
  copy.height = image.height;
  copy.pixels = image.pixels;
  std::string error;
  return korvo::WritePng(path, copy, true, &error);
}

std::string DumpImage(const Image& image, const std::string& suffix) {
  const char* dir = getenv("KORVO_TEST_OUTPUT");
  std::string folder = dir != nullptr ? dir : "/tmp";
  std::string mkdir = "mkdir -p '" + folder + "'";
  if (system(mkdir.c_str()) != 0) folder = "/tmp";
  std::string name = "image";
  // Null outside a running test, where the name stays "image".
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name = std::string(info->test_suite_name()) + "." + info->name();
  }
  // Parameterised tests have slashes in their names, which would be taken for folders:
  // Renderers/RenderSoakTest becomes Renderers_RenderSoakTest.
  std::replace(name.begin(), name.end(), '/', '_');
  const std::string path = folder + "/" + name + suffix + ".png";
  return WritePng(path, image) ? path : "";
}

void GlTest::SetUp() {
  std::string error;
  host_ = EglHost::Create(width_, height_, &error);
  ASSERT_NE(host_, nullptr) << error;
}

void GlTest::TearDown() {
  // TearDown runs even when the assertion in SetUp failed, and then there is no context to query.
  if (host_ == nullptr) return;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "GL error left pending";
  host_.reset();
}

Image GlTest::ReadBound(int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.pixels = EglHost::ReadPixels(0, 0, width, height);
  return image;
}

Image GlTest::ReadSurface() const {
  // The caller's read binding is put back below, so a test can read the surface while its own
  // frame buffer is bound.
  GLint read_fbo = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  Image image = ReadBound(width_, height_);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
  // Only failures recorded before this read count; a comparison that fails on this very image
  // leads to a dump at the next read.
  if (::testing::Test::HasFailure()) {
    const std::string path = DumpImage(image, "-surface");
    if (!path.empty()) fprintf(stderr, "surface written to %s\n", path.c_str());
  }
  return image;
}

GLuint MakeExternalTexture(const EglHost& host, GLuint source) {
  auto create_image =
      reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
  auto target_texture = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
      eglGetProcAddress("glEGLImageTargetTexture2DOES"));
  if (create_image == nullptr || target_texture == nullptr) return 0;
  const EGLImageKHR image =
      create_image(host.display(), host.context(), EGL_GL_TEXTURE_2D_KHR,
                   reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(source)), nullptr);
  if (image == EGL_NO_IMAGE_KHR) return 0;
  GLuint external = 0;
  glGenTextures(1, &external);
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, external);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  target_texture(GL_TEXTURE_EXTERNAL_OES, image);
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
  // Reading the error also clears it, so TearDown does not fail a test that goes on without the
  // texture. Call this with no error pending, or the old one is taken for a refusal.
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &external);
    return 0;
  }
  return external;
}

}  // namespace korvo::test
