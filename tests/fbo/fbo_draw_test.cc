// The matting renderer's draw on a real context: keying, erosion, smoothing, orientation, the
// independence of each draw from earlier draws and from the host's blend state, and the
// frame-buffer rebuilds on a size change.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "tests/fbo/fbo_probe.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/matting_reference.h"

namespace korvo::test {
namespace {

constexpr int kW = 64;
constexpr int kH = 48;

// A YUV round trip through 8-bit planes (and 2x2 chroma) moves a colour by up to two steps.
constexpr int kYuvTolerance = 2;

class FboDrawTest : public GlTest {
 protected:
  FboDrawTest() : GlTest(kW, kH) {}

  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(renderer_.Create(false, false, false), 0) << log_.Dump();
    renderer_.SetViewport(0, 0, kW, kH);
  }

  Image Draw(I420Image& frame) {
    last_ = &frame;
    Feed(renderer_, frame);
    renderer_.DrawFrame();
    return ReadSurface();
  }

  // What pass `index` (1: the cutout, 2: the erosion) of the four passes of the shader texts
  // writes for the last frame drawn: the renderer computes them otherwise (in bands, each
  // texel's distance once) and puts on the surface every value that they give
  // (matting_passes_test), so the passes' own results are read from the reference.
  Image ReferencePass(int index) {
    const I420Image& frame = *last_;
    const PictureTextures textures =
        PictureTextures::I420(frame.width, frame.height, const_cast<I420Image&>(frame).y(),
                              const_cast<I420Image&>(frame).u(), const_cast<I420Image&>(frame).v());
    MattingReference reference;
    GLuint scratch = 0;
    GLuint target = 0;
    glGenTextures(1, &scratch);
    glBindTexture(GL_TEXTURE_2D, scratch);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kW, kH);
    glGenFramebuffers(1, &target);
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, scratch, 0);
    reference.Draw(textures.picture(), target, kW, kH);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, reference.PassFramebuffer(index));
    const Image image = ReadBound(frame.width, frame.height);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDeleteFramebuffers(1, &target);
    glDeleteTextures(1, &scratch);
    return image;
  }
  // ReadBound gives rows top first; the passes' targets keep the frame's row order from the
  // bottom, so row y of the frame is the image's row height - 1 - y.
  Image Cutout() { return Flipped(ReferencePass(1)); }
  Image Erosion() { return Flipped(ReferencePass(2)); }
  static Image Flipped(Image image) {
    Image out = image;
    const size_t row = static_cast<size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
      std::copy_n(&image.pixels[static_cast<size_t>(image.height - 1 - y) * row], row,
                  &out.pixels[static_cast<size_t>(y) * row]);
    }
    return out;
  }

  I420Image* last_ = nullptr;

  LogCapture log_;
  FboProbe renderer_;
};

TEST_F(FboDrawTest, KeyGreenBecomesTransparentAndSubjectsStayOpaque) {
  struct Case {
    const char* name;
    Color3 subject;
  };
  // Grey, skin and yellow all sit far enough from the key in chroma (yellow only through the
  // yellow rule: its chroma distance alone would leave it half transparent).
  for (const Case& c : {Case{"grey", kGrey}, Case{"skin", kSkin}, Case{"yellow", kYellow}}) {
    SCOPED_TRACE(c.name);
    I420Image frame = MakeRect(kW, kH, kKeyGreen, c.subject, 16, 12, 48, 36);
    const Image surface = Draw(frame);
    // Zero alpha multiplies colour and alpha to exact zero on the cleared surface.
    for (auto [x, y] : {std::pair{1, 1}, {62, 46}, {5, 24}, {32, 4}}) {
      EXPECT_EQ(surface.At(x, y), (Rgba{0, 0, 0, 0})) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{32, 24}, {22, 18}, {41, 29}}) {
      EXPECT_COLOR_NEAR(surface.At(x, y), Opaque(c.subject), kYuvTolerance) << x << "," << y;
    }
  }
}

TEST_F(FboDrawTest, GreenishSubjectIsKeyedAndDespilledInTheCutout) {
  I420Image frame = MakeFill(kW, kH, kGreenish);
  Draw(frame);
  // (0.2, 0.8, 0.2): its green moves a tenth of the way to (r + b) / 2, giving 0.74; it lies
  // within the similarity of the key, so its alpha is 0.
  const Image cutout = Cutout();
  EXPECT_COLOR_NEAR(cutout.At(32, 24), (Rgba{51, 189, 51, 0}), kYuvTolerance);
}

TEST_F(FboDrawTest, EdgeIsErodedByOneTexelThenSmoothed) {
  I420Image frame = MakeRect(kW, kH, kKeyGreen, kGrey, 16, 12, 48, 36);
  const Image surface = Draw(frame);
  const Image cutout = Cutout();
  const Image erosion = Erosion();

  auto alpha = [](const Image& img, int x, int y) {
    x = std::clamp(x, 0, img.width - 1);  // taps past the border repeat the border texel
    y = std::clamp(y, 0, img.height - 1);
    return img.At(x, y).a;
  };
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      int lowest = 255;
      double smoothed = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          lowest = std::min(lowest, alpha(cutout, x + dx, y + dy));
          smoothed += alpha(erosion, x + dx, y + dy) * (2 - std::abs(dx)) * (2 - std::abs(dy));
        }
      }
      smoothed /= 16.0 * 255.0;
      // Taps land on texel centres up to float rounding of the offsets: one step at most.
      ASSERT_NEAR(erosion.At(x, y).a, lowest, 1) << "erosion at " << x << "," << y;
      // Erosion keeps the cutout's colour; smoothing only blends alpha.
      ASSERT_TRUE(ColorNear(Rgba{erosion.At(x, y).r, erosion.At(x, y).g, erosion.At(x, y).b, 0},
                            Rgba{cutout.At(x, y).r, cutout.At(x, y).g, cutout.At(x, y).b, 0}, 1))
          << "erosion colour at " << x << "," << y;
      // Pass 4 lands (r a, g a, b a, a a) on the cleared surface; two 8-bit roundings (the
      // eroded alpha and the blend result) allow two steps.
      const Rgba s = surface.At(x, y);
      const Rgba e = erosion.At(x, y);
      ASSERT_NEAR(s.a, 255.0 * smoothed * smoothed, 2) << "surface alpha at " << x << "," << y;
      ASSERT_NEAR(s.r, e.r * smoothed, 2) << "surface red at " << x << "," << y;
      ASSERT_NEAR(s.g, e.g * smoothed, 2) << "surface green at " << x << "," << y;
    }
  }

  // Along the middle row, the opaque run of the erosion is one texel shorter at each end.
  auto opaque_run = [](const Image& img, int y) {
    int first = -1, last = -1;
    for (int x = 0; x < img.width; ++x) {
      if (img.At(x, y).a == 255) {
        if (first < 0) first = x;
        last = x;
      }
    }
    return std::pair{first, last};
  };
  const auto [c0, c1] = opaque_run(cutout, 24);
  const auto [e0, e1] = opaque_run(erosion, 24);
  ASSERT_GE(c0, 0);
  EXPECT_EQ(e0, c0 + 1);
  EXPECT_EQ(e1, c1 - 1);

  // Smoothing makes a ramp: from the transparent background to the opaque middle, alpha rises
  // without falling and passes through values between the two.
  int partial = 0;
  for (int x = 1; x <= 32; ++x) {
    EXPECT_GE(surface.At(x, 24).a, surface.At(x - 1, 24).a) << x;
    if (surface.At(x, 24).a > 0 && surface.At(x, 24).a < 255) ++partial;
  }
  EXPECT_GE(partial, 1);
  EXPECT_EQ(surface.At(0, 24).a, 0);
  EXPECT_EQ(surface.At(32, 24).a, 255);
}

TEST_F(FboDrawTest, FirstRowOfTheFrameIsAtTheTopOfTheViewport) {
  // Light top half, dark bottom half, both opaque.
  I420Image frame = MakeRect(kW, kH, Color3{0.25, 0.25, 0.25}, Color3{1, 1, 1}, 0, 0, kW, kH / 2);
  const Image surface = Draw(frame);
  EXPECT_COLOR_NEAR(surface.At(32, 2), (Rgba{255, 255, 255, 255}), kYuvTolerance);
  EXPECT_COLOR_NEAR(surface.At(32, kH - 3), Opaque(Color3{0.25, 0.25, 0.25}), kYuvTolerance);
  // And left stays left: a light left column block.
  I420Image left = MakeRect(kW, kH, Color3{0.25, 0.25, 0.25}, Color3{1, 1, 1}, 0, 0, kW / 4, kH);
  const Image surface2 = Draw(left);
  EXPECT_COLOR_NEAR(surface2.At(4, 24), (Rgba{255, 255, 255, 255}), kYuvTolerance);
  EXPECT_COLOR_NEAR(surface2.At(kW - 5, 24), Opaque(Color3{0.25, 0.25, 0.25}), kYuvTolerance);
}

// Each draw depends on the current frame alone: the off-screen passes do not blend with what
// the previous draw left in their targets.
TEST_F(FboDrawTest, GreyAfterKeyGreenComesOutGrey) {
  I420Image green = MakeFill(kW, kH, kKeyGreen);
  I420Image grey = MakeFill(kW, kH, kGrey);
  Draw(green);
  const Image surface = Draw(grey);
  for (auto [x, y] : {std::pair{0, 0}, {32, 24}, {63, 47}}) {
    EXPECT_COLOR_NEAR(surface.At(x, y), Opaque(kGrey), kYuvTolerance) << x << "," << y;
  }
  EXPECT_COLOR_NEAR(Cutout().At(32, 24), Opaque(kGrey), kYuvTolerance);
}

TEST_F(FboDrawTest, MovingSubjectLeavesNoTrail) {
  I420Image before = MakeRect(kW, kH, kKeyGreen, kGrey, 4, 12, 28, 36);
  I420Image after = MakeRect(kW, kH, kKeyGreen, kGrey, 30, 12, 54, 36);
  Draw(before);
  const Image moved = Draw(after);

  // The same frame drawn by a renderer that never saw the first one.
  FboProbe fresh;
  ASSERT_EQ(fresh.Create(true, true, true), 0);
  fresh.SetViewport(0, 0, kW, kH);
  Feed(fresh, after);
  fresh.DrawFrame();
  const Image reference = ReadSurface();
  ASSERT_EQ(moved.pixels, reference.pixels);
  // Where the subject stood: nothing.
  EXPECT_EQ(moved.At(12, 24), (Rgba{0, 0, 0, 0}));
}

// The lean passes bind a 2D array (the distance layers) and four draw buffers, neither of which
// the guard keeps: the app's 2D arrays on every unit and its active unit come back as they were,
// whichever unit was active; and the renderer's own frame buffers are left as its other passes
// expect them.
TEST_F(FboDrawTest, LeanPassesPutBackTheAppsArraysAndActiveUnit) {
  GLuint arrays[3] = {};
  glGenTextures(3, arrays);
  for (int unit = 0; unit < 3; ++unit) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D_ARRAY, arrays[unit]);
  }
  I420Image frame = MakeRect(kW, kH, kKeyGreen, kSkin, 16, 12, 48, 36);
  for (const GLenum active : {GL_TEXTURE0, GL_TEXTURE2, GL_TEXTURE5}) {
    SCOPED_TRACE(active);
    glActiveTexture(active);
    Draw(frame);
    GLint now = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &now);
    EXPECT_EQ(static_cast<GLenum>(now), active);
    for (int unit = 0; unit < 3; ++unit) {
      glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
      glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &now);
      EXPECT_EQ(static_cast<GLuint>(now), arrays[unit]) << unit;
    }
  }
  ASSERT_TRUE(renderer_.gl()->targets.lean);

  // One renderer alternating between lean and colour-window draws (an RGBA frame; its cutout
  // draws on the frame buffer that held the layers), against renderers that draw one kind only.
  std::vector<uint8_t> rgba(static_cast<size_t>(kW) * kH * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 37 % 251);
  ostra::VideoFrame rgba_frame{};
  rgba_frame.format = ostra::kVideoFormatRGBA;
  rgba_frame.width = kW;
  rgba_frame.height = kH;
  rgba_frame.data[0] = rgba.data();
  const auto drawn_alone = [&](auto feed) {
    FboProbe alone;
    EXPECT_EQ(alone.Create(true, true, true), 0);
    alone.SetViewport(0, 0, kW, kH);
    feed(alone);
    alone.DrawFrame();
    return ReadSurface();
  };
  const Image rgba_alone = drawn_alone([&](FboProbe& r) { r.RenderFrame(&rgba_frame); });
  const Image lean_alone = drawn_alone([&](FboProbe& r) { Feed(r, frame); });
  for (int round = 0; round < 2; ++round) {
    renderer_.RenderFrame(&rgba_frame);
    renderer_.DrawFrame();
    EXPECT_FALSE(renderer_.gl()->targets.lean);
    EXPECT_EQ(ReadSurface().pixels, rgba_alone.pixels) << round;
    EXPECT_EQ(Draw(frame).pixels, lean_alone.pixels) << round;
    EXPECT_TRUE(renderer_.gl()->targets.lean);
  }
  glDeleteTextures(3, arrays);
}

TEST_F(FboDrawTest, SameFrameTwiceGivesIdenticalPixelsWhateverTheHostBlendState) {
  I420Image frame = MakeRect(kW, kH, kKeyGreen, kSkin, 16, 12, 48, 36);

  FboProbe reference;
  ASSERT_EQ(reference.Create(false, false, false), 0);
  reference.SetViewport(0, 0, kW, kH);
  glDisable(GL_BLEND);
  Feed(reference, frame);
  reference.DrawFrame();
  const Image expected = ReadSurface();

  // The host leaves its usual blend on before the renderer's first draw; were the off-screen
  // passes to blend with it, the cutout's partial alphas would come out squared.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  Feed(renderer_, frame);
  renderer_.DrawFrame();
  const Image first = ReadSurface();
  renderer_.DrawFrame();
  const Image second = ReadSurface();
  ASSERT_EQ(first.pixels, expected.pixels);
  ASSERT_EQ(second.pixels, expected.pixels);

  // The host's blend is what the host finds after the draw.
  GLint src = 0, dst = 0, src_alpha = 0, dst_alpha = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &src_alpha);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &dst_alpha);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(src, GL_SRC_ALPHA);
  EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(src_alpha, GL_SRC_ALPHA);
  EXPECT_EQ(dst_alpha, GL_ONE_MINUS_SRC_ALPHA);
}

// The "matting targets" lines, which the renderer logs when it makes its targets anew.
std::vector<std::string> TargetLines(const LogCapture& log) {
  std::vector<std::string> out;
  for (const LogLine& line : log.Lines()) {
    if (line.Message().rfind("matting targets", 0) == 0) out.push_back(line.Message());
  }
  return out;
}

TEST_F(FboDrawTest, SizeChangeRebuildsTheTargetsInTheSameDraw) {
  I420Image large = MakeRect(kW, kH, kKeyGreen, kGrey, 0, 0, kW / 2, kH);
  Draw(large);
  EXPECT_EQ(renderer_.fbo_width(), kW);
  EXPECT_EQ(renderer_.fbo_height(), kH);
  std::vector<GLuint> old_targets;
  for (int i = 0; i < 6; ++i) old_targets.push_back(renderer_.target(i));

  // Unchanged size: nothing is built.
  log_.Clear();
  renderer_.DrawFrame();
  EXPECT_TRUE(TargetLines(log_).empty()) << log_.Dump();
  EXPECT_EQ(renderer_.target(0), old_targets[0]);

  // 32x24, grey on the left half, key green on the right: one draw rebuilds and shows it.
  log_.Clear();
  I420Image small = MakeRect(32, 24, kKeyGreen, kGrey, 0, 0, 16, 24);
  const Image surface = Draw(small);
  EXPECT_EQ(TargetLines(log_),
            std::vector<std::string>{"matting targets, width=32, height=24, bands=1, rows=24"})
      << log_.Dump();
  EXPECT_EQ(renderer_.fbo_width(), 32);
  EXPECT_EQ(renderer_.fbo_height(), 24);
  // Deleted, unless a driver that hands names out again gave the number to a new target.
  std::vector<GLuint> new_targets;
  for (int i = 0; i < 7; ++i) new_targets.push_back(renderer_.target(i));
  for (GLuint old : old_targets) {
    if (std::find(new_targets.begin(), new_targets.end(), old) != new_targets.end()) continue;
    EXPECT_FALSE(glIsTexture(old)) << old;
  }
  // The 32x24 picture stretched over the viewport, keyed in that same draw.
  EXPECT_COLOR_NEAR(surface.At(8, 24), Opaque(kGrey), kYuvTolerance);
  EXPECT_EQ(surface.At(56, 24), (Rgba{0, 0, 0, 0}));
  // A viewport of another size than the frame: erosion goes into a frame-sized target.
  EXPECT_NE(renderer_.target(6), 0u);
}

// A frame wider than the largest texture is refused when it is handed over, before it is
// copied: the draws go on showing the last good picture, with the frame buffers they have.
TEST_F(FboDrawTest, FrameAboveTheTextureLimitIsRefusedAtHandOver) {
  I420Image grey = MakeFill(kW, kH, kGrey);
  Draw(grey);
  ASSERT_EQ(renderer_.fbo_width(), kW);
  const GLuint color = renderer_.target(0);

  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  I420Image wide = MakeI420Uniform(max_size + 2, 2, 128, 128, 128);
  log_.Clear();
  Feed(renderer_, wide);
  EXPECT_EQ(log_.Count("GLTexture", "failed to load texture, size not supported, width=" +
                                        std::to_string(max_size + 2) + ", height=2"),
            1u)
      << log_.Dump();
  EXPECT_EQ(renderer_.stored_frame().width, kW) << "the frame was not taken in";
  log_.Clear();
  for (int i = 0; i < 2; ++i) {
    renderer_.DrawFrame();
    EXPECT_COLOR_NEAR(ReadSurface().At(32, 24), Opaque(kGrey), kYuvTolerance);
  }
  EXPECT_TRUE(log_.Lines().empty()) << log_.Dump();
  EXPECT_EQ(renderer_.target(0), color);
  EXPECT_EQ(renderer_.fbo_width(), kW);
  EXPECT_EQ(renderer_.fbo_height(), kH);
}

// Frames as tall or as wide as GL's texture limit are shown: a band's distance window is 6 rows
// taller than the band, so tall frames are drawn in bands that keep every window within the
// limit; the windows are never wider than the frame.
TEST_F(FboDrawTest, FramesAsLargeAsTheTextureLimitAreShown) {
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  const int sizes[][2] = {{4, max_size - 4}, {4, max_size}, {2, max_size},
                          {max_size, 2},     {max_size, 4}, {max_size - 2, 4}};
  for (const auto& size : sizes) {
    const int width = size[0];
    const int height = size[1];
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    I420Image large = MakeFill(width, height, kGrey);
    log_.Clear();
    const Image surface = Draw(large);
    EXPECT_COLOR_NEAR(surface.At(kW / 2, kH / 2), Opaque(kGrey), kYuvTolerance) << log_.Dump();
    ASSERT_NE(renderer_.bands(), nullptr);
    EXPECT_LE(renderer_.bands()->distance_rows, max_size);
    if (height > max_size - 6) {
      EXPECT_GE(renderer_.bands()->count, 2);
    }
    EXPECT_EQ(log_.Problems(), "");
  }
}

TEST_F(FboDrawTest, CreateFrameBufferFollowsTheKeptFrame) {
  EXPECT_FALSE(renderer_.CreateFrameBuffer()) << "no frame: no size";
  EXPECT_FALSE(renderer_.has_targets());
  I420Image grey = MakeFill(kW, kH, kGrey);
  Feed(renderer_, grey);
  ASSERT_TRUE(renderer_.CreateFrameBuffer());
  const GLuint lanes = renderer_.target(2);
  log_.Clear();
  EXPECT_TRUE(renderer_.CreateFrameBuffer());
  EXPECT_TRUE(log_.Lines().empty()) << log_.Dump();
  EXPECT_EQ(renderer_.target(2), lanes);
}

TEST_F(FboDrawTest, NothingIsDrawnWithoutAFrame) {
  FboProbe renderer;
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  const Rgba untouched{0, 0, 255, 255};

  log_.Clear();
  renderer.DrawFrame();  // before Create
  ASSERT_EQ(log_.Lines().size(), 1u) << log_.Dump();
  EXPECT_EQ(log_.Count("OpenGLFboRender", "gl program or texture not created"), 1u);
  EXPECT_EQ(log_.Lines()[0].priority, 6);  // error
  ASSERT_EQ(renderer.Create(false, false, false), 0);
  renderer.SetViewport(0, 0, kW, kH);

  log_.Clear();
  renderer.DrawFrame();  // no frame yet
  EXPECT_EQ(log_.Count("OpenGLFboRender", "frame not rendered yet"), 1u) << log_.Dump();
  ASSERT_EQ(log_.Lines().size(), 1u);
  EXPECT_EQ(log_.Lines()[0].priority, 5);  // warning

  EXPECT_FALSE(renderer.has_targets());
  const Image surface = ReadSurface();
  EXPECT_EQ(surface.At(0, 0), untouched);
  EXPECT_EQ(surface.At(32, 24), untouched);
}

}  // namespace
}  // namespace korvo::test
