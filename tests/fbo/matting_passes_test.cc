// The matting passes value for value on a real context: the raw-GL reference against the
// renderer's own draw, and the prototype of the passes that share each texel's distance against
// the reference, on every byte of the target they draw into.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/video_frame.h"
#include "tests/fbo/fbo_probe.h"
#include "tests/fbo/matting_fast.h"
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

// How two read-backs of width x height differ: values (bytes) that differ, the largest
// difference and the first differing texel.
struct Difference {
  size_t values = 0;
  int largest = 0;
  std::string first;
};

Difference Compare(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected,
                   int width) {
  Difference d;
  for (size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    const int diff = std::abs(static_cast<int>(actual[i]) - static_cast<int>(expected[i]));
    if (diff == 0) continue;
    if (d.values == 0) {
      const size_t texel = i / 4;
      std::ostringstream out;
      out << "texel (" << texel % width << ", " << texel / width << ") from the bottom, channel "
          << i % 4 << ": " << int{actual[i]} << " for " << int{expected[i]};
      d.first = out.str();
    }
    ++d.values;
    d.largest = std::max(d.largest, diff);
  }
  return d;
}

std::ostream& operator<<(std::ostream& out, const Difference& d) {
  return out << d.values << " differing values, largest difference " << d.largest
             << (d.values > 0 ? ", first at " + d.first : "");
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
  int band_rows;
  MattingFast::Cutout cutout = MattingFast::Cutout::kFourTexels;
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

CasePicture MakePicture(const Case& c) {
  CasePicture out;
  if (c.input == Input::kI420) {
    I420Image image = CaseI420(c);
    out.own = PictureTextures::I420(c.width, c.height, image.y(), image.u(), image.v());
    out.picture = out.own.picture();
  } else {
    const std::vector<uint8_t> pixels = GreenScreenRgba(c.width, c.height, 0);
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
// The reference is the renderer

using ReferenceTest = MattingPassesTest;

TEST_P(ReferenceTest, DrawsEveryValueTheRendererDraws) {
  const Case& c = GetParam();
  CasePicture picture = MakePicture(c);

  FboProbe renderer;
  ASSERT_EQ(renderer.Create(true, true, false), 0);
  renderer.SetViewport(0, 0, c.viewport_width, c.viewport_height);
  std::vector<uint8_t> rgba;
  I420Image i420;
  ostra::VideoFrame frame{};
  if (c.input == Input::kI420) {
    i420 = CaseI420(c);
    frame = FrameOf(i420);
  } else if (c.input == Input::kRgba) {
    rgba = GreenScreenRgba(c.width, c.height, 0);
    frame.format = ostra::kVideoFormatRGBA;
    frame.width = c.width;
    frame.height = c.height;
    frame.data[0] = rgba.data();
  } else {
    frame.format = ostra::kVideoFormatRGBA;
    frame.texture_id = picture.app_texture.get();
  }
  renderer.RenderFrame(&frame);
  Soil(target());
  glBindFramebuffer(GL_FRAMEBUFFER, target());
  renderer.DrawFrame();
  const std::vector<uint8_t> drawn = Read();

  MattingReference reference;
  ASSERT_TRUE(reference.ok());
  Soil(target());
  reference.Draw(picture.picture, target(), c.viewport_width, c.viewport_height);
  const std::vector<uint8_t> expected = Read();

  const Difference d = Compare(expected, drawn, TargetWidth(c));
  EXPECT_EQ(d.values, 0u) << d;
}

const Case kReferenceCases[] = {
    {"I420", 64, 48, 64, 48, Input::kI420, Target::kSurface, 0},
    {"I420OddSize", 15, 9, 15, 9, Input::kI420, Target::kSurface, 0},
    {"I420LargerViewport", 15, 9, 40, 31, Input::kI420, Target::kSurface, 0},
    {"I420SmallerViewportAppFramebuffer", 64, 48, 37, 20, Input::kI420, Target::kAppFramebuffer, 0},
    {"Rgba", 33, 17, 33, 17, Input::kRgba, Target::kSurface, 0},
    {"AppTexture", 30, 22, 30, 22, Input::kAppTexture, Target::kSurface, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceTest, ::testing::ValuesIn(kReferenceCases), CaseName);

// ---------------------------------------------------------------------------------------------
// The prototype against the reference

using PrototypeTest = MattingPassesTest;

TEST_P(PrototypeTest, DrawsEveryValueTheReferenceDraws) {
  const Case& c = GetParam();
  CasePicture picture = MakePicture(c);

  MattingReference reference;
  ASSERT_TRUE(reference.ok());
  Soil(target());
  reference.Draw(picture.picture, target(), c.viewport_width, c.viewport_height);
  const std::vector<uint8_t> expected = Read();

  MattingFast prototype(c.band_rows, c.cutout);
  ASSERT_TRUE(prototype.ok());
  Soil(target());
  prototype.Draw(picture.picture, target(), c.viewport_width, c.viewport_height);
  const std::vector<uint8_t> drawn = Read();

  const Difference d = Compare(drawn, expected, TargetWidth(c));
  EXPECT_EQ(d.values, 0u) << d << " (" << prototype.bands().count << " bands of "
                          << prototype.bands().rows << " rows)";
}

constexpr int kBands = MattingFast::kAutomaticBands;
constexpr MattingFast::Cutout kOneTexel = MattingFast::Cutout::kOneTexel;

const Case kPrototypeCases[] = {
    // Viewport of the frame's size: erosion and smoothing fused.
    {"OneBand", 64, 48, 64, 48, Input::kI420, Target::kSurface, kBands},
    {"OddSize", 15, 9, 15, 9, Input::kI420, Target::kSurface, kBands},
    {"OddSizeBandsOfTwoRows", 15, 9, 15, 9, Input::kI420, Target::kSurface, 2},
    {"OneColumn", 1, 37, 1, 37, Input::kI420, Target::kSurface, kBands},
    {"OneColumnBandsOfFiveRows", 1, 37, 1, 37, Input::kI420, Target::kSurface, 5},
    {"OneRow", 41, 1, 41, 1, Input::kI420, Target::kSurface, kBands},
    {"TwoByTwo", 2, 2, 2, 2, Input::kI420, Target::kSurface, 1},
    {"Bands641x359", 641, 359, 641, 359, Input::kI420, Target::kSurface, 64},
    {"BandsOfThirteenRows", 160, 91, 160, 91, Input::kI420, Target::kSurface, 13},
    {"Full1080p", 1920, 1080, 1920, 1080, Input::kI420, Target::kSurface, kBands},
    {"Rgba", 33, 17, 33, 17, Input::kRgba, Target::kSurface, 4},
    {"AppTexture", 30, 22, 30, 22, Input::kAppTexture, Target::kSurface, 8},
    {"AppFramebuffer", 64, 48, 64, 48, Input::kI420, Target::kAppFramebuffer, 16},
    // Viewport of another size: banded erosion, then the edge-smoothing text.
    {"LargerViewport", 15, 9, 40, 31, Input::kI420, Target::kSurface, 4},
    {"SmallerViewport", 641, 359, 320, 200, Input::kI420, Target::kSurface, 64},
    {"WiderLowerViewport", 64, 48, 90, 30, Input::kRgba, Target::kSurface, 16},
    {"OtherViewportAppFramebuffer", 64, 48, 37, 60, Input::kI420, Target::kAppFramebuffer, kBands},
    {"OtherViewportOneRow", 41, 1, 50, 3, Input::kI420, Target::kSurface, kBands},
    // The cutout one texel per fragment.
    {"OneTexelBands", 641, 359, 641, 359, Input::kI420, Target::kSurface, 64, kOneTexel},
    {"OneTexelOddSizeBandsOfTwoRows", 15, 9, 15, 9, Input::kRgba, Target::kSurface, 2, kOneTexel},
    {"OneTexelOtherViewport", 64, 48, 90, 30, Input::kI420, Target::kAppFramebuffer, 16, kOneTexel},
};

INSTANTIATE_TEST_SUITE_P(Cases, PrototypeTest, ::testing::ValuesIn(kPrototypeCases), CaseName);

// ---------------------------------------------------------------------------------------------
// A clip

// KORVO_CLIP_FRAMES frames (default 2) of a clip of KORVO_CLIP_SIZE (default 1280x720) whose
// figure and ball move, each drawn by both pipelines, every value compared; one reference and
// one prototype for the whole clip, as a renderer keeps its targets from frame to frame. Run
// with KORVO_CLIP_FRAMES=30 by hand.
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

TEST_F(ClipTest, EveryFrameOfAMovingPictureIsTheReferences) {
  const char* env = std::getenv("KORVO_CLIP_FRAMES");
  const int frames = env != nullptr ? std::max(1, std::atoi(env)) : 2;
  MattingReference reference;
  MattingFast prototype;
  ASSERT_TRUE(reference.ok());
  ASSERT_TRUE(prototype.ok());
  size_t differing = 0;
  for (int frame = 0; frame < frames; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const std::vector<uint8_t> bytes = GreenScreenI420(width_, height_, frame);
    const size_t luma = static_cast<size_t>(width_) * height_;
    const size_t chroma = luma / 4;
    const PictureTextures picture = PictureTextures::I420(
        width_, height_, bytes.data(), bytes.data() + luma, bytes.data() + luma + chroma);
    reference.Draw(picture.picture(), 0, width_, height_);
    const std::vector<uint8_t> expected = ReadAll(0, width_, height_);
    prototype.Draw(picture.picture(), 0, width_, height_);
    const Difference d = Compare(ReadAll(0, width_, height_), expected, width_);
    EXPECT_EQ(d.values, 0u) << d;
    differing += d.values;
  }
  printf("%d frames of %dx%d, %d bands: %zu differing values\n", frames, width_, height_,
         prototype.bands().count, differing);
}

}  // namespace
}  // namespace korvo::test
