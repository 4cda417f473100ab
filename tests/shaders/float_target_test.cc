// Every renderer into an app frame buffer whose colour attachment is RGBA16F, which keeps what
// a normalised target would clamp: the floats read back lie within [0, 1], and each is the byte
// an RGBA8 attachment gets from the same draw, to the half float's precision.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/opengl_renderer.h"
#include "image-matting/src/render/video_frame.h"
#include "tests/support/gl_test.h"
#include "tests/support/i420_picture.h"

namespace korvo::test {
namespace {

// One stripe of the picture: its Y, U, V bytes.
struct Stripe {
  const char* what;
  int y, u, v;
};

// The YUV bytes an app's RGB source gives through the YUV text's inverse.
Stripe FromRgb(const char* what, int r, int g, int b) {
  double y = 0, u = 0, v = 0;
  RgbToYuv(r / 255.0, g / 255.0, b / 255.0, &y, &u, &v);
  auto byte = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  return Stripe{what, byte(y), byte(u), byte(v)};
}

// The YUV text's conversion in double, unclamped.
void Analogue(const Stripe& s, double rgb[3]) {
  const double y = s.y / 255.0, u = s.u / 255.0 - 0.5, v = s.v / 255.0 - 0.5;
  rgb[0] = y + 1.13983 * v;
  rgb[1] = y - 0.39465 * u - 0.58060 * v;
  rgb[2] = y + 2.03211 * u;
}

// Saturated colours, and triples outside the RGB gamut that take each channel past each end.
const Stripe kStripes[] = {
    FromRgb("orange", 255, 159, 103), FromRgb("blue", 10, 0, 255),
    {"red above 1", 235, 128, 240},   {"red below 0", 20, 128, 16},
    {"green above 1", 235, 16, 16},   {"green below 0", 20, 240, 240},
    {"blue above 1", 235, 240, 128},  {"blue below 0", 20, 16, 128},
};
constexpr int kStripeCount = static_cast<int>(std::size(kStripes));
// Four pixels a stripe: two chroma texels, so pixels 1 and 2 of a stripe filter its own chroma.
constexpr int kStripeWidth = 4;
constexpr int kWidth = kStripeCount * kStripeWidth;
constexpr int kHeight = 8;

I420Image StripePicture() {
  I420Image image;
  image.width = kWidth;
  image.height = kHeight;
  image.bytes.resize(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) image.y()[y * kWidth + x] = kStripes[x / kStripeWidth].y;
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      const Stripe& s = kStripes[x * 2 / kStripeWidth];
      image.u()[y * kWidth / 2 + x] = static_cast<uint8_t>(s.u);
      image.v()[y * kWidth / 2 + x] = static_cast<uint8_t>(s.v);
    }
  }
  return image;
}

enum class Kind { kDirect, kKey, kMatting };

struct ModeCase {
  const char* name;
  Kind kind;
  // Steps between a float read back (times 255) and the RGBA8 byte: the byte's rounding, half
  // a step, and the half float's, under 0.13 of a step; blending, where the mode blends a
  // fractional alpha, rounds the RGBA8 target's inputs to bytes first.
  double tolerance;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

const ModeCase kModes[] = {
    {"Direct", Kind::kDirect, 0.63},
    {"Key", Kind::kKey, 1.0},
    {"Matting", Kind::kMatting, 1.0},
};

// An app frame buffer of kWidth x kHeight with one colour attachment of `format`.
class AppTarget {
 public:
  explicit AppTarget(GLenum format) {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexStorage2D(GL_TEXTURE_2D, 1, format, kWidth, kHeight);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    complete_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  ~AppTarget() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &texture_);
  }
  AppTarget(const AppTarget&) = delete;
  AppTarget& operator=(const AppTarget&) = delete;

  bool complete() const { return complete_; }
  GLuint framebuffer() const { return framebuffer_; }

 private:
  GLuint texture_ = 0;
  GLuint framebuffer_ = 0;
  bool complete_ = false;
};

class FloatTargetTest : public GlTest, public ::testing::WithParamInterface<ModeCase> {
 protected:
  FloatTargetTest() : GlTest(kWidth, kHeight) {}

  // The picture drawn by a renderer of the case's kind into a new app target of `format`,
  // soiled first with a colour no mode writes; RGBA read back as floats (RGBA16F) or bytes
  // over 255 (RGBA8), row 0 at the bottom.
  std::vector<float> Draw(GLenum format) {
    AppTarget target(format);
    EXPECT_TRUE(target.complete()) << std::hex << format;
    std::unique_ptr<ostra::OpenGLRender> renderer;
    if (GetParam().kind == Kind::kMatting) {
      renderer = std::make_unique<ostra::OpenGLFboRender>();
    } else {
      renderer = std::make_unique<ostra::OpenGLRender>();
    }
    EXPECT_EQ(renderer->Create(true, true, GetParam().kind != Kind::kDirect), 0);
    renderer->SetViewport(0, 0, kWidth, kHeight);
    I420Image image = StripePicture();
    ostra::VideoFrame frame{};
    frame.format = ostra::kVideoFormatI420;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.data[0] = image.y();
    frame.data[1] = image.u();
    frame.data[2] = image.v();
    renderer->RenderFrame(&frame);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
    const GLfloat soil[4] = {0.3f, -2.0f, 3.0f, 0.7f};
    glClearBufferfv(GL_COLOR, 0, soil);
    renderer->DrawFrame();

    std::vector<float> out(static_cast<size_t>(kWidth) * kHeight * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (format == GL_RGBA16F) {
      glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, out.data());
    } else {
      std::vector<uint8_t> bytes(out.size());
      glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
      for (size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i] / 255.0f;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    renderer.reset();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return out;
  }
};

TEST_P(FloatTargetTest, HalfFloatTargetGetsTheNormalisedTargetsValues) {
  const std::vector<float> floats = Draw(GL_RGBA16F);
  const std::vector<float> bytes = Draw(GL_RGBA8);
  // The picture is there: the stripes differ, and the direct renderer shows each one's colour.
  std::vector<std::vector<float>> centres;
  for (int i = 0; i < kStripeCount; ++i) {
    const size_t at = (static_cast<size_t>(kHeight / 2) * kWidth + i * kStripeWidth + 1) * 4;
    std::vector<float> centre(bytes.begin() + at, bytes.begin() + at + 4);
    if (std::find(centres.begin(), centres.end(), centre) == centres.end()) {
      centres.push_back(centre);
    }
    if (GetParam().kind != Kind::kDirect) continue;
    double rgb[3];
    Analogue(kStripes[i], rgb);
    for (int c = 0; c < 3; ++c) {
      // One step for the rounding, one for llvmpipe's 8-bit filtering of the chroma.
      EXPECT_NEAR(centre[c] * 255.0, std::clamp(rgb[c], 0.0, 1.0) * 255.0, 2.0)
          << kStripes[i].what << " channel " << c;
    }
    EXPECT_EQ(centre[3], 1.0f) << kStripes[i].what;
  }
  EXPECT_GE(centres.size(), static_cast<size_t>(kStripeCount / 2));

  int failures = 0;
  for (int y = 0; y < kHeight && failures < 10; ++y) {
    for (int x = 0; x < kWidth && failures < 10; ++x) {
      for (int c = 0; c < 4; ++c) {
        const size_t i = (static_cast<size_t>(y) * kWidth + x) * 4 + c;
        const double f = floats[i];
        const bool right =
            f >= 0.0 && f <= 1.0 && std::abs(f - bytes[i]) * 255.0 <= GetParam().tolerance;
        if (!right) {
          ++failures;
          ADD_FAILURE() << kStripes[x / kStripeWidth].what << " at " << x << "," << y << " channel "
                        << c << ": " << f << " against RGBA8 " << bytes[i] * 255.0;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FloatTargetTest, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// The stripes' conversion reaches past [0, 1] where the table says, so the clamp is what the
// test above sees: each channel past each end at least once.
TEST(FloatTargetPictureTest, StripesTakeEveryChannelPastBothEnds) {
  bool below[3] = {}, above[3] = {};
  for (const Stripe& s : kStripes) {
    double rgb[3];
    Analogue(s, rgb);
    for (int c = 0; c < 3; ++c) {
      below[c] = below[c] || rgb[c] < -0.01;
      above[c] = above[c] || rgb[c] > 1.01;
    }
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_TRUE(below[c]) << "channel " << c;
    EXPECT_TRUE(above[c]) << "channel " << c;
  }
}

}  // namespace
}  // namespace korvo::test
