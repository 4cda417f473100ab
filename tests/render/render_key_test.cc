// The direct renderer's key mode against the key's formula, worked out here in double precision:
// uniform colours whose chroma distance to the key lies within the soft range, where every
// thousandth of the similarity threshold moves the drawn colour by steps. The other key tests
// draw pure green and grey, which no threshold near the real one tells apart.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image-matting/src/render/video_frame.h"
#include "tests/render/render_probe.h"
#include "tests/support/gl_test.h"

namespace korvo::test {
namespace {

constexpr double kSimilarity = 0.409;
constexpr double kSmoothness = 0.08;

// The cutout text for a picture of one colour (each smoothed tap is that colour), then the
// draw's blend, GL_SRC_ALPHA and GL_ONE_MINUS_DST_ALPHA, over the transparent black it clears to.
Rgba KeyFormula(const Rgba& c, double similarity) {
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  // BT.709 studio range, Cb and Cr rows.
  const auto cb = [](double r, double g, double b) {
    return -0.100644 * r - 0.338572 * g + 0.439216 * b + 0.501961;
  };
  const auto cr = [](double r, double g, double b) {
    return 0.439216 * r - 0.398942 * g - 0.040274 * b + 0.501961;
  };
  const double distance = std::hypot(cb(r, g, b) - cb(0, 1, 0), cr(r, g, b) - cr(0, 1, 0));
  double base = distance - similarity;
  if (r > 1.5 * b && g > 1.5 * b && r > 100.0 / 255.0 && g > 100.0 / 255.0) base = 1.0;
  const double alpha = std::pow(std::clamp(base / kSmoothness, 0.0, 1.0), 1.5);
  double despilled_g = g;
  const double rb_mean = (r + b) * 0.5;
  if (g > rb_mean && g - r > 10.0 / 255.0 && g - b > 10.0 / 255.0) despilled_g = rb_mean;
  const double out_g = std::clamp(0.1 * despilled_g + 0.9 * g, 0.0, 1.0);
  const auto byte = [](double v) { return static_cast<int>(std::lround(v * 255.0)); };
  return {byte(r * alpha), byte(out_g * alpha), byte(b * alpha), byte(alpha * alpha)};
}

int LargestStep(const Rgba& x, const Rgba& y) {
  return std::max(
      {std::abs(x.r - y.r), std::abs(x.g - y.g), std::abs(x.b - y.b), std::abs(x.a - y.a)});
}

// Pale greens and a blue-green, from nearly keyed out to mostly opaque.
const Rgba kSoftColors[] = {
    {225, 255, 225, 255},
    {230, 255, 235, 255},
    {180, 235, 215, 255},
    {205, 250, 215, 255},
};

using KeyFormulaTest = RendererTest;

TEST_F(KeyFormulaTest, SoftRangeColoursAreTheFormulasToOneStep) {
  ASSERT_EQ(renderer_->Create(false, true, true), 0);
  renderer_->SetViewport(0, 0, width_, height_);
  for (const Rgba& c : kSoftColors) {
    SCOPED_TRACE(::testing::Message() << "colour " << c);
    const Rgba expected = KeyFormula(c, kSimilarity);
    // Each colour pins the threshold: a thousandth more similarity moves it by 3 steps or more,
    // beyond the one step of rounding allowed below.
    ASSERT_GE(LargestStep(expected, KeyFormula(c, kSimilarity + 0.001)), 3) << expected;

    const GLuint texture = MakeRgbaTexture(width_, height_, [c](int, int) { return c; });
    ostra::VideoFrame frame = TextureFrame(texture);
    renderer_->RenderFrame(&frame);
    renderer_->DrawFrame();
    const Image surface = ReadSurface();
    for (const int p : {1, 32, 62}) {
      EXPECT_COLOR_NEAR(surface.At(p, p), expected, 1) << "at (" << p << ", " << p << ")";
    }
    glDeleteTextures(1, &texture);
  }
}

}  // namespace
}  // namespace korvo::test
