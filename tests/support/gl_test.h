#ifndef KORVO_TESTS_SUPPORT_GL_TEST_H_
#define KORVO_TESTS_SUPPORT_GL_TEST_H_

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/egl_host.h"
#include "tests/support/i420_picture.h"

namespace korvo::test {

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
};
inline bool operator==(const Rgba& x, const Rgba& y) {
  return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}
std::ostream& operator<<(std::ostream& out, const Rgba& c);

// An RGBA8 picture, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  Rgba At(int x, int y) const;
};

// Colour within `tolerance` steps on every channel; prints both colours when not.
::testing::AssertionResult ColorNear(const Rgba& actual, const Rgba& expected, int tolerance);
#define EXPECT_COLOR_NEAR(actual, expected, tolerance) \
  EXPECT_TRUE(::korvo::test::ColorNear((actual), (expected), (tolerance)))

// Writes an RGBA8 image as PNG; false on failure.
bool WritePng(const std::string& path, const Image& image);
// Writes the image under $KORVO_TEST_OUTPUT (or /tmp) named after the running test.
std::string DumpImage(const Image& image, const std::string& suffix = "");

// One test case = one headless context of kWidth x kHeight, current on the test's thread;
// its pbuffer is frame buffer 0. Fails the test if a GL error is left pending at the end.
class GlTest : public ::testing::Test {
 protected:
  explicit GlTest(int width = 64, int height = 64) : width_(width), height_(height) {}
  void SetUp() override;
  void TearDown() override;

  // The pbuffer (frame buffer 0), top row first; dumps a PNG when the test has failed so far.
  Image ReadSurface() const;
  // Whatever frame buffer is bound for reading, `width` x `height` from (0, 0), top row first.
  static Image ReadBound(int width, int height);

  int width_;
  int height_;
  std::unique_ptr<EglHost> host_;
};

// A GL_TEXTURE_EXTERNAL_OES texture over the picture of the 2D texture `source`, as a camera's
// SurfaceTexture gives one: an EGLImage of `source` on `host`'s context. 0 when the driver
// cannot; the image lives as long as the textures.
GLuint MakeExternalTexture(const EglHost& host, GLuint source);

}  // namespace korvo::test

#endif  // KORVO_TESTS_SUPPORT_GL_TEST_H_
