// The matting renderer value for value on a real context against the raw-GL reference, the four
// passes of the shader texts, on every byte of the target they draw into.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/unit_filter.h"
#include "image-matting/src/render/video_frame.h"
#include "tests/fbo/fbo_probe.h"
#include "tests/support/gl_test.h"
#include "tests/support/green_screen.h"
#include "tests/support/matting_reference.h"
#include "tests/support/raw_gl.h"

namespace korvo::test {
namespace {

// ---------------------------------------------------------------------------------------------
// Targets and comparison

// An app's frame buffer with an RGBA8 colour texture.
struct AppFramebuffer {
  AppFramebuffer(int w, int h) : width(w), height(h) {
    texture = MakeTexture(GL_NEAREST);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, w, h);
    glBindTexture(GL_TEXTURE_2D, 0);
    framebuffer = MakeFramebuffer(texture.get());
  }
  int width;
  int height;
  TextureName texture;
  FramebufferName framebuffer;
};

// Every byte of frame buffer `fbo`, bottom row first.
std::vector<uint8_t> ReadAll(GLuint fbo, int width, int height) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return bytes;
}

// Fills the target with a colour no draw leaves, so a clear that is missing shows.
void Soil(GLuint fbo) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glDisable(GL_BLEND);
  glClearColor(0.3f, 0.6f, 0.1f, 0.7f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// How far a value of the renderer may lie from the texts'. llvmpipe gives the texts' bytes
// exactly, so any difference there is a fault of the passes. Other rasterizers (softpipe, a
// phone's GPU) round floats to bytes and filter their own way, which moves a value half-way
// between two bytes by one; a pass that needs more than that relies on a rounding that other
// drivers need not share.
int Tolerance() {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name != nullptr && std::strstr(name, "llvmpipe") != nullptr ? 0 : 1;
}

std::string RendererName() {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name != nullptr ? name : "(no GL_RENDERER)";
}

// How two read-backs of width x height differ: values (bytes) that differ at all, those that
// differ by more than `tolerance`, the largest difference and the first texel beyond the
// tolerance.
struct Difference {
  size_t values = 0;
  size_t beyond = 0;
  int tolerance = 0;
  int largest = 0;
  std::string first;
};

Difference Compare(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected,
                   int width, int tolerance) {
  Difference d;
  d.tolerance = tolerance;
  for (size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    const int diff = std::abs(static_cast<int>(actual[i]) - static_cast<int>(expected[i]));
    if (diff == 0) continue;
    ++d.values;
    d.largest = std::max(d.largest, diff);
    if (diff <= tolerance) continue;
    if (d.beyond == 0) {
      const size_t texel = i / 4;
      std::ostringstream out;
      out << "texel (" << texel % width << ", " << texel / width << ") from the bottom, channel "
          << i % 4 << ": " << int{actual[i]} << " for " << int{expected[i]};
      d.first = out.str();
    }
    ++d.beyond;
  }
  return d;
}

std::ostream& operator<<(std::ostream& out, const Difference& d) {
  out << d.values << " differing values, " << d.beyond << " by more than " << d.tolerance
      << ", largest difference " << d.largest;
  if (d.beyond > 0) out << ", first at " << d.first;
  return out << " (" << RendererName() << ")";
}

// ---------------------------------------------------------------------------------------------
// Cases

enum class Input { kI420, kRgba, kAppTexture };
enum class Target { kSurface, kAppFramebuffer };

struct Case {
  const char* name;
  int width, height;  // the frame's (for an app texture: the viewport's)
  int viewport_width, viewport_height;
  Input input;
  Target target;
  int bands = 1;            // the renderer's bands for the case
  bool thresholds = false;  // the RGBA picture of the key rules' threshold bytes
};

// The surface (or the app's frame buffer) one texel larger than the viewport each way, so that
// the clear outside the viewport is compared too.
int TargetWidth(const Case& c) { return c.viewport_width + 1; }
int TargetHeight(const Case& c) { return c.viewport_height + 1; }

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// The picture of a case in textures both pipelines read.
struct CasePicture {
  PictureTextures own;
  TextureName app_texture;
  MattingPicture picture;
};

// The case's picture as the I420 block a frame hands over.
I420Image CaseI420(const Case& c) {
  I420Image image;
  image.width = c.width;
  image.height = c.height;
  image.bytes = GreenScreenI420(c.width, c.height, 0);
  return image;
}

// Every byte triple on or next to a threshold of the yellow rule (red and green above 100 and
// 1.5 x blue) or the despill (green 10 above red and blue), a texel each, row after row: the
// cutout text and the renderer's passes must decide each the same way.
std::vector<uint8_t> ThresholdRgba(int width, int height) {
  std::vector<uint8_t> rgba;
  auto add = [&rgba](int r, int g, int b) {
    rgba.insert(rgba.end(),
                {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255});
  };
  for (int n = 95; n <= 106; ++n) {
    add(n, 230, 26);
    add(230, n, 26);
  }
  for (int b = 60; b <= 169; ++b) {
    for (int k = (3 * b) / 2 - 1; k <= (3 * b) / 2 + 1; ++k) {
      add(k, 250, b);
      add(250, k, b);
    }
  }
  for (int n = 0; n <= 243; ++n) {
    for (int d = 9; d <= 12; ++d) {
      add(n, n + d, 0);
      add(0, n + d, n);
      add(n, n + d, std::min(n, 200));
    }
  }
  rgba.resize(static_cast<size_t>(width) * height * 4, 128);
  return rgba;
}

std::vector<uint8_t> CaseRgba(const Case& c) {
  return c.thresholds ? ThresholdRgba(c.width, c.height) : GreenScreenRgba(c.width, c.height, 0);
}

CasePicture MakePicture(const Case& c) {
  CasePicture out;
  if (c.input == Input::kI420) {
    I420Image image = CaseI420(c);
    out.own = PictureTextures::I420(c.width, c.height, image.y(), image.u(), image.v());
    out.picture = out.own.picture();
  } else {
    const std::vector<uint8_t> pixels = CaseRgba(c);
    out.own = PictureTextures::Rgba(c.width, c.height, pixels.data());
    out.picture = out.own.picture();
    if (c.input == Input::kAppTexture) {
      // The app's own texture, as an app hands over a camera texture: RGBA8, LINEAR.
      out.app_texture = MakeTexture(GL_LINEAR);
      glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, c.width, c.height);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, c.width, c.height, GL_RGBA, GL_UNSIGNED_BYTE,
                      pixels.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      out.picture.textures[0] = out.app_texture.get();
      out.picture.storage_bytes = 0;
    }
  }
  return out;
}

class MattingPassesTest : public GlTest, public ::testing::WithParamInterface<Case> {
 protected:
  MattingPassesTest() : GlTest(TargetWidth(GetParam()), TargetHeight(GetParam())) {}

  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure()) return;
    const Case& c = GetParam();
    if (c.target == Target::kAppFramebuffer) {
      app_ = std::make_unique<AppFramebuffer>(TargetWidth(c), TargetHeight(c));
      ASSERT_NE(app_->framebuffer.get(), 0u);
    }
  }

  GLuint target() const { return app_ != nullptr ? app_->framebuffer.get() : 0; }

  std::vector<uint8_t> Read() const {
    return ReadAll(target(), TargetWidth(GetParam()), TargetHeight(GetParam()));
  }

  std::unique_ptr<AppFramebuffer> app_;
};

// ---------------------------------------------------------------------------------------------
// The renderer against the texts

using ReferenceTest = MattingPassesTest;

// Draws case `c` with the renderer and with the texts and compares every value; returns whether
// the renderer drew through the lean passes.
bool DrawsEveryValueOfTheTexts(const Case& c, const CasePicture& picture, GLuint target,
                               const std::function<std::vector<uint8_t>()>& read) {
  FboProbe renderer;
  EXPECT_EQ(renderer.Create(true, true, false), 0);
  renderer.SetViewport(0, 0, c.viewport_width, c.viewport_height);
  std::vector<uint8_t> rgba;
  I420Image i420;
  ostra::VideoFrame frame{};
  if (c.input == Input::kI420) {
    i420 = CaseI420(c);
    frame = FrameOf(i420);
  } else if (c.input == Input::kRgba) {
    rgba = CaseRgba(c);
    frame.format = ostra::kVideoFormatRGBA;
    frame.width = c.width;
    frame.height = c.height;
    frame.data[0] = rgba.data();
  } else {
    frame.format = ostra::kVideoFormatRGBA;
    frame.texture_id = picture.app_texture.get();
  }
  renderer.RenderFrame(&frame);
  Soil(target);
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  renderer.DrawFrame();
  const std::vector<uint8_t> drawn = read();
  EXPECT_NE(renderer.bands(), nullptr);
  const int bands = renderer.bands() != nullptr ? renderer.bands()->count : 0;

  MattingReference reference;
  EXPECT_TRUE(reference.ok());
  Soil(target);
  reference.Draw(picture.picture, target, c.viewport_width, c.viewport_height);
  const std::vector<uint8_t> expected = read();

  const Difference d = Compare(drawn, expected, TargetWidth(c), Tolerance());
  const char* passes = renderer.lean() ? "lean passes" : "colour window";
  EXPECT_EQ(d.beyond, 0u) << d << ", " << bands << " bands, " << passes;
  std::cout << d << ", " << bands << " bands, " << passes << "\n";
  EXPECT_EQ(bands, c.bands);
  return renderer.lean();
}

bool FrameSizedI420(const Case& c) {
  return c.input == Input::kI420 && c.viewport_width == c.width && c.viewport_height == c.height;
}

TEST_P(ReferenceTest, DrawsEveryValueTheTextsDraw) {
  const Case& c = GetParam();
  const CasePicture picture = MakePicture(c);
  const bool lean = DrawsEveryValueOfTheTexts(c, picture, target(), [this] { return Read(); });
  // llvmpipe's filter and store are the lean passes' arithmetic, on x86-64 and aarch64 alike:
  // there they must be what the suite compares, or it would pass on the colour window alone.
  if (Tolerance() == 0) {
    EXPECT_EQ(lean, FrameSizedI420(c));
  }
}

// The I420 frames of the frame's size again, drawn as on a driver whose filter or store the lean
// passes do not compute: through the colour window.
class ColourWindowTest : public MattingPassesTest {
 protected:
  void SetUp() override {
    const ostra::UnitFilter unproven;
    ostra::SetUnitFilter(&unproven);
    MattingPassesTest::SetUp();
  }
  void TearDown() override {
    ostra::SetUnitFilter(nullptr);
    MattingPassesTest::TearDown();
  }
};

TEST_P(ColourWindowTest, DrawsEveryValueTheTextsDraw) {
  const Case& c = GetParam();
  ASSERT_TRUE(FrameSizedI420(c));
  const CasePicture picture = MakePicture(c);
  EXPECT_FALSE(DrawsEveryValueOfTheTexts(c, picture, target(), [this] { return Read(); }));
}

// Small enough for a slow rasterizer too (the suite runs on softpipe in CI as well): every
// path of the draw at least once. Bands are the renderer's own choice; below 1080p it draws
// one band, but for frames taller than the texture limit allows a window.
const Case kSmallCases[] = {
    {"I420", 64, 48, 64, 48, Input::kI420, Target::kSurface},
    {"I420OddSize", 15, 9, 15, 9, Input::kI420, Target::kSurface},
    {"OneColumn", 1, 37, 1, 37, Input::kI420, Target::kSurface},
    {"OneRow", 41, 1, 41, 1, Input::kI420, Target::kSurface},
    {"TwoByTwo", 2, 2, 2, 2, Input::kI420, Target::kSurface},
    {"Rgba", 33, 17, 33, 17, Input::kRgba, Target::kSurface},
    {"AppTexture", 30, 22, 30, 22, Input::kAppTexture, Target::kSurface},
    {"AppFramebuffer", 64, 48, 64, 48, Input::kI420, Target::kAppFramebuffer},
    // Viewport of another size: erosion into a frame-sized target, then the smoothing text.
    {"I420LargerViewport", 15, 9, 40, 31, Input::kI420, Target::kSurface},
    {"I420SmallerViewportAppFramebuffer", 64, 48, 37, 20, Input::kI420, Target::kAppFramebuffer},
    {"RgbaWiderLowerViewport", 64, 48, 90, 30, Input::kRgba, Target::kSurface},
    {"OtherViewportOneRow", 41, 1, 50, 3, Input::kI420, Target::kSurface},
    // As tall as the texture limit (16384 on llvmpipe and softpipe): two bands, each window
    // within the limit, in few texels.
    {"TallTwoBands", 4, 16384, 6, 40, Input::kI420, Target::kSurface, 2},
    // Texels on the key rules' thresholds, at the frame's size and at another.
    {"RgbaThresholds", 64, 57, 64, 57, Input::kRgba, Target::kSurface, 1, true},
    {"RgbaThresholdsOtherViewport", 64, 57, 50, 70, Input::kRgba, Target::kSurface, 1, true},
};

// Sizes where the frame is drawn in several bands, and larger odd sizes. Not for softpipe: they
// take minutes there. (Their pictures have texels whose bytes sat on the cutout text's whole-byte
// thresholds, which the text's filtered read of its own texel and the renderer's texelFetch
// broke differently there, up to 255 apart; with the thresholds half a byte off the bytes,
// Odd160x91 is within one step on softpipe too.)
const Case kLargeCases[] = {
    {"Odd641x359", 641, 359, 641, 359, Input::kI420, Target::kSurface},
    {"Odd160x91", 160, 91, 160, 91, Input::kI420, Target::kSurface},
    {"SmallerViewport641x359", 641, 359, 320, 200, Input::kI420, Target::kSurface},
    {"Bands1080p", 1920, 1080, 1920, 1080, Input::kI420, Target::kSurface, 2},
    {"BandsOtherViewport1080p", 1920, 1080, 1280, 720, Input::kI420, Target::kSurface, 4},
};

INSTANTIATE_TEST_SUITE_P(Small, ReferenceTest, ::testing::ValuesIn(kSmallCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Large, ReferenceTest, ::testing::ValuesIn(kLargeCases), CaseName);

const Case kColourWindowCases[] = {
    {"I420", 64, 48, 64, 48, Input::kI420, Target::kSurface},
    {"I420OddSize", 15, 9, 15, 9, Input::kI420, Target::kSurface},
    {"AppFramebuffer", 64, 48, 64, 48, Input::kI420, Target::kAppFramebuffer},
    {"Odd641x359", 641, 359, 641, 359, Input::kI420, Target::kSurface},
    {"Bands1080p", 1920, 1080, 1920, 1080, Input::kI420, Target::kSurface, 2},
};
INSTANTIATE_TEST_SUITE_P(Unproven, ColourWindowTest, ::testing::ValuesIn(kColourWindowCases),
                         CaseName);

// ---------------------------------------------------------------------------------------------
// Seams between bands

// Every pixel a random mix of key green and grey whose chroma distance to the key lies within
// the key's soft range, so that every alpha depends on the colour of each row its taps reach. A
// colour window that ends a row short, or starts a row late, changes values where two bands
// meet; the green-screen picture barely changes from row to row there and cannot show it.
//
// Chroma is affine in RGB and grey has none, so a mix with a fraction t of grey lies t * 0.5233
// from the key (BT.709 studio range, as the cutout text has it); the soft range, similarity
// 0.409 to similarity + smoothness 0.489, is t from 0.782 to 0.934.
std::vector<uint8_t> SoftKeyNoiseRgba(int width, int height) {
  std::mt19937 random(20240);
  std::uniform_real_distribution<double> grey(0.79, 0.93);
  std::uniform_int_distribution<int> noise(0, 255);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    const double t = grey(random);
    const auto grey_part = static_cast<uint8_t>(std::lround(t * 128.0));
    pixels[i] = grey_part;
    pixels[i + 1] = static_cast<uint8_t>(std::lround((1.0 - t) * 255.0 + t * 128.0));
    pixels[i + 2] = grey_part;
    pixels[i + 3] = static_cast<uint8_t>(noise(random));  // no pass may read it
  }
  return pixels;
}

class BandSeamTest : public GlTest {
 protected:
  static constexpr int kWidth = 1920;
  static constexpr int kHeight = 1080;
  // One texel more each way, so that the clear outside the viewport is compared too.
  BandSeamTest() : GlTest(kWidth + 1, kHeight + 1) {}
};

TEST_F(BandSeamTest, SoftKeyNoiseInThreeBandsIsEveryValueOfTheTexts) {
  std::vector<uint8_t> pixels = SoftKeyNoiseRgba(kWidth, kHeight);
  PictureTextures picture = PictureTextures::Rgba(kWidth, kHeight, pixels.data());

  FboProbe renderer;
  ASSERT_EQ(renderer.Create(true, true, false), 0);
  renderer.SetViewport(0, 0, kWidth, kHeight);
  ostra::VideoFrame frame{};
  frame.format = ostra::kVideoFormatRGBA;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.data[0] = pixels.data();
  renderer.RenderFrame(&frame);
  Soil(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  renderer.DrawFrame();
  const std::vector<uint8_t> drawn = ReadAll(0, width_, height_);
  // An RGBA 1080p picture leaves room for windows of a third of the frame: two seams, and a
  // middle band whose colour window is clamped by neither edge of the frame.
  ASSERT_NE(renderer.bands(), nullptr);
  ASSERT_EQ(renderer.bands()->count, 3);

  MattingReference reference;
  ASSERT_TRUE(reference.ok());
  Soil(0);
  reference.Draw(picture.picture(), 0, kWidth, kHeight);
  const Difference d = Compare(drawn, ReadAll(0, width_, height_), width_, Tolerance());
  EXPECT_EQ(d.beyond, 0u) << d;
  std::cout << d << ", 3 bands\n";
}

// A rasterizer asked for by GALLIUM_DRIVER that Mesa does not have would leave the suite on
// llvmpipe without a word: the softpipe run would then prove nothing.
class RasterizerTest : public GlTest {};

TEST_F(RasterizerTest, IsTheOneAskedFor) {
  const char* driver = std::getenv("GALLIUM_DRIVER");
  if (driver == nullptr || *driver == '\0') GTEST_SKIP() << "GALLIUM_DRIVER not set";
  EXPECT_NE(RendererName().find(driver), std::string::npos) << RendererName();
}

// ---------------------------------------------------------------------------------------------
// A clip

// KORVO_CLIP_FRAMES frames (default 2) of a clip of KORVO_CLIP_SIZE (default 1280x720) whose
// figure and ball move, each drawn by the renderer and the texts, every value compared; one
// renderer and one reference for the whole clip, as a view keeps its targets from frame to frame.
// Run with KORVO_CLIP_FRAMES=30 by hand.
int ClipDimension(int index, int fallback) {
  int size[2] = {0, 0};
  const char* env = std::getenv("KORVO_CLIP_SIZE");
  if (env == nullptr || sscanf(env, "%dx%d", &size[0], &size[1]) != 2 || size[index] <= 0) {
    return fallback;
  }
  return size[index];
}

class ClipTest : public GlTest {
 protected:
  ClipTest() : GlTest(ClipDimension(0, 1280), ClipDimension(1, 720)) {}
};

TEST_F(ClipTest, EveryFrameOfAMovingPictureIsTheTexts) {
  const char* env = std::getenv("KORVO_CLIP_FRAMES");
  const int frames = env != nullptr ? std::max(1, std::atoi(env)) : 2;
  FboProbe renderer;
  ASSERT_EQ(renderer.Create(true, true, false), 0);
  renderer.SetViewport(0, 0, width_, height_);
  MattingReference reference;
  ASSERT_TRUE(reference.ok());
  size_t differing = 0;
  for (int frame = 0; frame < frames; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    I420Image image;
    image.width = width_;
    image.height = height_;
    image.bytes = GreenScreenI420(width_, height_, frame);
    Feed(renderer, image);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    renderer.DrawFrame();
    const std::vector<uint8_t> drawn = ReadAll(0, width_, height_);
    const PictureTextures picture =
        PictureTextures::I420(width_, height_, image.y(), image.u(), image.v());
    reference.Draw(picture.picture(), 0, width_, height_);
    const Difference d = Compare(drawn, ReadAll(0, width_, height_), width_, Tolerance());
    EXPECT_EQ(d.beyond, 0u) << d;
    differing += d.values;
  }
  ASSERT_NE(renderer.bands(), nullptr);
  printf("%d frames of %dx%d, %d bands: %zu differing values\n", frames, width_, height_,
         renderer.bands()->count, differing);
}

}  // namespace
}  // namespace korvo::test
