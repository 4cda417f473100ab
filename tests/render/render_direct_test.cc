// The direct renderer on a real headless context: pixels read back from the pbuffer, log lines
// from the real Android log.
#include <GLES3/gl3.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "image-matting/src/render/opengl_renderer.h"
#include "image-matting/src/render/video_frame.h"
#include "tests/render/render_probe.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

using ostra::VideoFrame;

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kKeyGreen{0, 255, 0, 255};
constexpr Rgba kGrey{128, 128, 128, 255};

// Four 8x8 quadrants of a 16x16 frame, each a distinct colour that no channel clamps on.
const double kQuadrant[4][3] = {
    {0.80, 0.30, 0.20},  // top left
    {0.20, 0.70, 0.30},  // top right
    {0.25, 0.35, 0.80},  // bottom left
    {0.70, 0.60, 0.65},  // bottom right
};

I420Image QuadrantImage(int width, int height) {
  return MakeI420(width, height, [&](int x, int y, double* r, double* g, double* b) {
    const int q = (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
    *r = kQuadrant[q][0];
    *g = kQuadrant[q][1];
    *b = kQuadrant[q][2];
  });
}

// The colour the display shader gives the I420 pixel (x, y) of `image`.
Rgba ExpectedAt(I420Image& image, int x, int y) {
  const int cw = image.width / 2;
  return Yuv601(image.y()[y * image.width + x], image.u()[(y / 2) * cw + x / 2],
                image.v()[(y / 2) * cw + x / 2]);
}

// The same picture with rows of `stride` luma bytes (stride / 2 for chroma), planes one after
// another: the layout the renderer's block copy expects for that stride.
std::vector<uint8_t> Strided(I420Image& image, int stride) {
  const size_t w = image.width, h = image.height, cw = w / 2, ch = h / 2;
  const size_t s = stride, cs = s / 2;
  std::vector<uint8_t> out(s * h + 2 * cs * ch, 0xEE);
  for (size_t y = 0; y < h; ++y) memcpy(&out[y * s], image.y() + y * w, w);
  uint8_t* u = out.data() + s * h;
  uint8_t* v = u + cs * ch;
  for (size_t y = 0; y < ch; ++y) {
    memcpy(u + y * cs, image.u() + y * cw, cw);
    memcpy(v + y * cs, image.v() + y * cw, cw);
  }
  return out;
}

class DirectRenderTest : public RendererTest {
 protected:
  void CreateFull(bool create_texture = true, bool green_bg = false) {
    ASSERT_EQ(renderer_->Create(false, create_texture, green_bg), 0);
    renderer_->SetViewport(0, 0, width_, height_);
  }

  // The four quadrant centres of the surface against the frame's quadrant centres.
  void ExpectQuadrants(I420Image& image) {
    const Image surface = ReadSurface();
    const int fx[2] = {image.width / 4, image.width * 3 / 4};
    const int fy[2] = {image.height / 4, image.height * 3 / 4};
    for (int qy = 0; qy < 2; ++qy) {
      for (int qx = 0; qx < 2; ++qx) {
        SCOPED_TRACE("quadrant " + std::to_string(qy * 2 + qx));
        // One step for the shader's float-to-unorm rounding, one for llvmpipe's 8-bit
        // texture filtering of the planes.
        EXPECT_COLOR_NEAR(surface.At(width_ / 4 + qx * width_ / 2, height_ / 4 + qy * height_ / 2),
                          ExpectedAt(image, fx[qx], fy[qy]), 2);
      }
    }
  }
};

TEST_F(DirectRenderTest, DrawsI420UprightWithDisplayColours) {
  CreateFull();
  I420Image image = QuadrantImage(16, 16);
  VideoFrame frame = I420Frame(image);
  renderer_->RenderFrame(&frame);
  renderer_->DrawFrame();
  ExpectQuadrants(image);
  // The four colours really differ, so a flip or mirror could not pass.
  EXPECT_FALSE(ColorNear(ExpectedAt(image, 4, 4), ExpectedAt(image, 4, 12), 20));
  EXPECT_FALSE(ColorNear(ExpectedAt(image, 4, 4), ExpectedAt(image, 12, 4), 20));
}

TEST_F(DirectRenderTest, EveryLaterDrawRepeatsTheLatestPicture) {
  CreateFull();
  I420Image image = QuadrantImage(16, 16);
  VideoFrame frame = I420Frame(image);
  renderer_->RenderFrame(&frame);
  renderer_->DrawFrame();
  memset(image.bytes.data(), 0, image.bytes.size());  // the renderer kept its own copy
  for (int i = 0; i < 2; ++i) {
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    renderer_->DrawFrame();
  }
  I420Image original = QuadrantImage(16, 16);
  ExpectQuadrants(original);
}

struct UnpackCase {
  int width;
  int height;
  int stride;
};

void PrintTo(const UnpackCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height << " stride " << c.stride;
}

class UnpackStateTest : public DirectRenderTest,
                        public ::testing::WithParamInterface<UnpackCase> {};

// Rows of widths that are not a multiple of the app's alignment must not shear, whatever
// unpack state the app left behind.
TEST_P(UnpackStateTest, IgnoresTheAppsUnpackState) {
  const UnpackCase c = GetParam();
  CreateFull();
  I420Image image = QuadrantImage(c.width, c.height);
  std::vector<uint8_t> bytes = Strided(image, c.stride > 0 ? c.stride : c.width);
  VideoFrame frame = I420Frame(bytes.data(), c.width, c.height, c.stride);
  renderer_->RenderFrame(&frame);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 40);
  renderer_->DrawFrame();
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  ExpectQuadrants(image);
}

// 13 wide: AllocFrame's buffer is 4 bytes longer than the three planes the frame holds, so the
// copy must stop where the V plane ends (the ASan build reads any byte past it).
INSTANTIATE_TEST_SUITE_P(Widths, UnpackStateTest,
                         ::testing::Values(UnpackCase{12, 8, 0}, UnpackCase{13, 8, 0},
                                           UnpackCase{14, 8, 0}, UnpackCase{12, 8, 16}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height) + "_stride" +
                                  std::to_string(info.param.stride);
                         });

TEST_F(DirectRenderTest, HonoursTheViewportOnEveryDraw) {
  ASSERT_EQ(renderer_->Create(false, true, false), 0);
  renderer_->SetViewport(8, 16, 32, 24);
  I420Image image = MakeI420Uniform(16, 16, 180, 128, 128);
  VideoFrame frame = I420Frame(image);
  renderer_->RenderFrame(&frame);
  const Rgba inside = Yuv601(180, 128, 128);
  for (int draw = 0; draw < 2; ++draw) {
    SCOPED_TRACE("draw " + std::to_string(draw));
    glViewport(0, 0, width_, height_);  // the app's own viewport, between the draws
    renderer_->DrawFrame();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The draw uses its own rectangle and leaves the app's in place.
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], width_);
    EXPECT_EQ(viewport[3], height_);
    const Image surface = ReadSurface();
    // GL rows 16..39 are image rows 24..47 (top row first); columns 8..39.
    // One step: the shader's float-to-unorm rounding of a uniform picture.
    for (const int x : {8, 23, 39}) {
      for (const int y : {24, 35, 47}) EXPECT_COLOR_NEAR(surface.At(x, y), inside, 1);
    }
    for (const int x : {7, 40}) EXPECT_EQ(surface.At(x, 35), kClear) << "x " << x;
    for (const int y : {23, 48}) EXPECT_EQ(surface.At(20, y), kClear) << "y " << y;
  }
}

TEST_F(DirectRenderTest, ClearsOnlyOnceAFrameIsReady) {
  CreateFull();
  LogCapture log;
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);  // the renderer's own clear colour, as SetViewport set it
  renderer_->DrawFrame();
  EXPECT_EQ(log.Count("OpenGLRender", "frame not rendered yet"), 1u) << log.Dump();
  EXPECT_EQ(ReadSurface().At(32, 32), (Rgba{0, 0, 255, 255}));

  renderer_->SetViewport(16, 16, 32, 32);
  I420Image image = MakeI420Uniform(8, 8, 200, 128, 128);
  VideoFrame frame = I420Frame(image);
  renderer_->RenderFrame(&frame);
  renderer_->DrawFrame();
  const Image surface = ReadSurface();
  EXPECT_EQ(surface.At(2, 2), kClear);  // outside the viewport: cleared, not drawn
  EXPECT_COLOR_NEAR(surface.At(32, 32), Yuv601(200, 128, 128), 1);  // unorm rounding
}

TEST_F(DirectRenderTest, GreenBackgroundKeysGreenOutAndKeepsGreyOpaque) {
  CreateFull(true, true);
  // Create leaves the app's blend state alone; the draw blends by itself.
  EXPECT_FALSE(glIsEnabled(GL_BLEND));

  const GLuint texture =
      MakeRgbaTexture(64, 64, [](int x, int) { return x < 32 ? kKeyGreen : kGrey; });
  glClearColor(1, 0, 0, 1);  // something for the draw's clear to remove
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 0, 0, 0);
  VideoFrame frame = TextureFrame(texture);
  renderer_->RenderFrame(&frame);
  renderer_->DrawFrame();
  const Image surface = ReadSurface();
  // Key green: alpha 0, so source and cleared destination both contribute nothing.
  EXPECT_EQ(surface.At(8, 32), kClear);
  // Grey: alpha 1 over a cleared surface, the source unchanged; one step of unorm rounding.
  EXPECT_COLOR_NEAR(surface.At(56, 32), kGrey, 1);
  glDeleteTextures(1, &texture);
}

class TextureFrameTest : public DirectRenderTest, public ::testing::WithParamInterface<bool> {};

// A grey subject in the middle of key green, handed in by name, keeps its opaque edge too:
// the key's neighbour taps step by one texel of the viewport-filling texture.
TEST_P(TextureFrameTest, DrawsTheHostTextureFromUnitZero) {
  const bool create_texture = GetParam();
  CreateFull(create_texture, true);
  const GLuint texture = MakeRgbaTexture(64, 64, [](int x, int y) {
    return x >= 20 && x < 44 && y >= 20 && y < 44 ? kGrey : kKeyGreen;
  });
  VideoFrame frame = TextureFrame(texture);
  renderer_->RenderFrame(&frame);
  renderer_->DrawFrame();
  // The name enters the set on the GL thread, at the draw.
  EXPECT_EQ(renderer_->TextureNames(1), std::vector<GLuint>{texture});

  const Image surface = ReadSurface();
  // One step of unorm rounding on an opaque grey.
  // Three texels in from the subject's edge, out of reach of the key's smoothing taps.
  for (const int p : {23, 32, 40}) {
    EXPECT_COLOR_NEAR(surface.At(p, 32), kGrey, 1) << "x " << p;
    EXPECT_COLOR_NEAR(surface.At(32, p), kGrey, 1) << "y " << p;
  }
  for (const int p : {2, 16, 48, 61}) {
    EXPECT_EQ(surface.At(p, 32), kClear) << "x " << p;
    EXPECT_EQ(surface.At(32, p), kClear) << "y " << p;
  }

  renderer_.reset();  // a host texture stays the host's
  EXPECT_TRUE(glIsTexture(texture));
  glDeleteTextures(1, &texture);
}

INSTANTIATE_TEST_SUITE_P(CreateTexture, TextureFrameTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("WithNames") : std::string("WithoutNames");
});

// Byte frames after a texture frame are drawn from the renderer's own planes, and the host's
// texture keeps its picture and format (an upload into slot 0 would redefine it as luminance).
TEST_F(DirectRenderTest, ByteFrameAfterTextureFrameLeavesTheHostTextureAlone) {
  CreateFull();
  const GLuint texture = MakeRgbaTexture(8, 8, [](int, int) { return kGrey; });
  VideoFrame texture_frame = TextureFrame(texture);
  renderer_->RenderFrame(&texture_frame);
  renderer_->DrawFrame();

  I420Image image = QuadrantImage(16, 16);
  VideoFrame frame = I420Frame(image);
  renderer_->RenderFrame(&frame);
  renderer_->DrawFrame();
  ExpectQuadrants(image);

  // The host texture still holds its RGBA grey: attach it and read it back.
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  const Image host = ReadBound(8, 8);
  EXPECT_EQ(host.At(0, 0), kGrey);  // stored bytes read back unchanged
  EXPECT_EQ(host.At(7, 7), kGrey);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &texture);
}

TEST_F(DirectRenderTest, TextureFrameBeforeCreateOnlyMarksTheFrameReady) {
  const GLuint texture = MakeRgbaTexture(4, 4, [](int, int) { return kGrey; });
  VideoFrame frame = TextureFrame(texture, ostra::kVideoFormatNone);
  LogCapture log;
  renderer_->RenderFrame(&frame);
  EXPECT_TRUE(renderer_->frame_ready());
  EXPECT_EQ(renderer_->stored_frame().format, ostra::kVideoFormatNone);
  EXPECT_EQ(renderer_->stored_frame().data[0], nullptr);
  renderer_->DrawFrame();
  EXPECT_EQ(log.Count("OpenGLRender", "gl program or texture not created"), 1u) << log.Dump();

  // Once created, the draw clears and draws at once, without another frame.
  CreateFull(false, true);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 0, 0, 0);
  log.Clear();
  renderer_->DrawFrame();
  EXPECT_EQ(log.Count("OpenGLRender", "frame not rendered yet"), 0u) << log.Dump();
  EXPECT_FALSE(ReadSurface().At(32, 32) == (Rgba{255, 0, 0, 255}));
  glDeleteTextures(1, &texture);
}

// A byte frame that finds the stored frame in another layout at the same size, or without a
// buffer, must be copied in its own layout (the ASan build sees any read or write past one).
struct LayoutCase {
  const char* name;
  std::function<void(RenderProbe&)> before;  // leaves a stored frame of 16x16 behind
  int stride;                                // of the frame that must then be drawn
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class LayoutChangeTest : public DirectRenderTest,
                         public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutChangeTest, DrawsTheNewFrameInItsOwnLayout) {
  const LayoutCase& c = GetParam();
  CreateFull();
  c.before(*renderer_);
  ASSERT_EQ(renderer_->stored_frame().width, 16);
  I420Image image = QuadrantImage(16, 16);
  std::vector<uint8_t> bytes = Strided(image, c.stride > 0 ? c.stride : 16);
  VideoFrame frame = I420Frame(bytes.data(), 16, 16, c.stride);
  renderer_->RenderFrame(&frame);
  EXPECT_EQ(renderer_->stored_frame().data_size, static_cast<int32_t>(bytes.size()));
  renderer_->DrawFrame();
  ExpectQuadrants(image);
}

void RenderUniform(RenderProbe& renderer, int stride) {
  I420Image grey = MakeI420Uniform(16, 16, 60, 128, 128);
  std::vector<uint8_t> bytes = Strided(grey, stride > 0 ? stride : 16);
  VideoFrame frame = I420Frame(bytes.data(), 16, 16, stride);
  renderer.RenderFrame(&frame);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutChangeTest,
    ::testing::Values(
        LayoutCase{"WiderStrideThenTight", [](RenderProbe& r) { RenderUniform(r, 32); }, 0},
        LayoutCase{"TightThenWiderStride", [](RenderProbe& r) { RenderUniform(r, 0); }, 24},
        LayoutCase{"RgbaThenI420",
                   [](RenderProbe& r) {
                     std::vector<uint8_t> rgba(size_t{16} * 16 * 4, 0x40);
                     VideoFrame frame{};
                     frame.format = ostra::kVideoFormatRGBA;
                     frame.width = 16;
                     frame.height = 16;
                     frame.data[0] = rgba.data();
                     r.RenderFrame(&frame);
                   },
                   0},
        LayoutCase{"AfterRelease",
                   [](RenderProbe& r) {
                     RenderUniform(r, 0);
                     r.Release();
                   },
                   0},
        LayoutCase{"AfterRefusedAllocation",
                   [](RenderProbe& r) {
                     std::vector<uint8_t> none(size_t{16} * 16 * 2, 0);
                     VideoFrame frame{};
                     frame.format = ostra::kVideoFormatNone;
                     frame.width = 16;
                     frame.height = 16;
                     frame.data[0] = none.data();
                     r.RenderFrame(&frame);
                     ASSERT_EQ(r.stored_frame().data[0], nullptr);
                   },
                   0},
        LayoutCase{"AfterTextureFrame",
                   [](RenderProbe& r) {
                     RenderUniform(r, 0);
                     VideoFrame frame =
                         TextureFrame(MakeRgbaTexture(4, 4, [](int, int) { return kGrey; }));
                     r.RenderFrame(&frame);
                   },
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectRenderTest, RefusedFramesKeepTheStoredPicture) {
  CreateFull();
  I420Image kept = MakeI420Uniform(16, 16, 70, 128, 128);
  VideoFrame frame = I420Frame(kept);
  renderer_->RenderFrame(&frame);

  I420Image other = MakeI420Uniform(16, 16, 220, 128, 128);
  VideoFrame none = I420Frame(other);
  none.format = ostra::kVideoFormatNone;
  renderer_->RenderFrame(&none);
  renderer_->SetVideoProcessType(static_cast<ostra::VideoProcessType>(3));
  VideoFrame processed = I420Frame(other);
  renderer_->RenderFrame(&processed);

  renderer_->DrawFrame();
  EXPECT_COLOR_NEAR(ReadSurface().At(32, 32), Yuv601(70, 128, 128), 1);  // unorm rounding
}

// Each line of the failure table, alone, exactly once, at its severity and under its tag.
struct FailureCase {
  const char* name;
  std::function<void(RenderProbe&)> provoke;
  const char* tag;
  const char* message;
  int priority;
  bool frame_ready_after;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureTableTest : public DirectRenderTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTableTest, LogsItsLineOnce) {
  const FailureCase& c = GetParam();
  LogCapture log;
  c.provoke(*renderer_);
  size_t matching = 0;
  size_t warnings = 0;
  for (const LogLine& line : log.Lines()) {
    if (line.priority < ANDROID_LOG_WARN || line.tag != c.tag) continue;
    ++warnings;
    if (line.tag == c.tag && line.Message() == c.message) {
      ++matching;
      EXPECT_EQ(line.priority, c.priority) << line.text;
      EXPECT_EQ(line.Site().rfind("opengl_renderer.cc:", 0), 0u) << line.text;
    }
  }
  EXPECT_EQ(matching, 1u) << log.Dump();
  EXPECT_EQ(warnings, 1u) << log.Dump();
  EXPECT_EQ(renderer_->frame_ready(), c.frame_ready_after);
}

void Create(RenderProbe& r) { ASSERT_EQ(r.Create(false, true, false), 0); }

INSTANTIATE_TEST_SUITE_P(
    Lines, FailureTableTest,
    ::testing::Values(
        FailureCase{"NullFrame", [](RenderProbe& r) { r.RenderFrame(nullptr); }, "OpenGLRender",
                    "video frame is NULL", ANDROID_LOG_WARN, false},
        FailureCase{"NoPixels",
                    [](RenderProbe& r) {
                      VideoFrame frame{};
                      frame.format = ostra::kVideoFormatI420;
                      frame.width = 16;
                      frame.height = 16;
                      r.RenderFrame(&frame);
                    },
                    "OpenGLRender", "frame data is NULL", ANDROID_LOG_WARN, false},
        FailureCase{"ProcessType",
                    [](RenderProbe& r) {
                      r.SetVideoProcessType(static_cast<ostra::VideoProcessType>(3));
                      I420Image image = MakeI420Uniform(16, 16, 1, 2, 3);
                      VideoFrame frame = I420Frame(image);
                      r.RenderFrame(&frame);
                    },
                    "OpenGLRender", "invalid process type=3", ANDROID_LOG_WARN, true},
        FailureCase{"FormatNone",
                    [](RenderProbe& r) {
                      I420Image image = MakeI420Uniform(16, 16, 1, 2, 3);
                      VideoFrame frame = I420Frame(image);
                      frame.format = ostra::kVideoFormatNone;
                      r.RenderFrame(&frame);
                    },
                    "OpenGLRender", "invalid format=0", ANDROID_LOG_WARN, true},
        FailureCase{"FormatUnknown",
                    [](RenderProbe& r) {
                      I420Image image = MakeI420Uniform(16, 16, 1, 2, 3);
                      VideoFrame frame = I420Frame(image);
                      frame.format = static_cast<ostra::VideoFormat>(7);
                      r.RenderFrame(&frame);
                    },
                    // AllocFrame also refuses format 7, with its own line under "VideoFrame".
                    "OpenGLRender", "invalid format=7", ANDROID_LOG_WARN, true},
        FailureCase{"ChromaPitchBelowChromaWidth",
                    [](RenderProbe& r) {
                      I420Image image = MakeI420Uniform(16, 16, 1, 2, 3);
                      VideoFrame frame = I420Frame(image);
                      frame.stride[2] = 7;
                      r.RenderFrame(&frame);
                      EXPECT_EQ(r.stored_frame().data[0], nullptr);  // nothing was kept
                    },
                    "OpenGLRender", "frame stride below width, plane=2, stride=7, width=8",
                    ANDROID_LOG_WARN, false},
        FailureCase{"DrawBeforeCreate", [](RenderProbe& r) { r.DrawFrame(); }, "OpenGLRender",
                    "gl program or texture not created", ANDROID_LOG_WARN, false},
        FailureCase{"DrawBeforeFrame",
                    [](RenderProbe& r) {
                      Create(r);
                      r.DrawFrame();
                    },
                    "OpenGLRender", "frame not rendered yet", ANDROID_LOG_WARN, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A Create called on a thread where no context is current (a host calling it off its GL thread)
// cannot build its program: the failure is reported once and what an earlier Create built stays.
TEST_F(DirectRenderTest, CreateWithoutAContextFailsAndKeepsTheRest) {
  CreateFull();
  const std::vector<GLuint> textures = renderer_->TextureNames(3);
  const GLuint vao = renderer_->rectangle()->vertex_array(0);
  glDisable(GL_BLEND);

  ASSERT_TRUE(host_->ReleaseCurrent());
  LogCapture log;
  const int result = renderer_->Create(true, true, true);
  ASSERT_TRUE(host_->MakeCurrent());

  EXPECT_EQ(result, 1);
  size_t fail_lines = 0;
  for (const LogLine& line : log.Lines()) {
    if (line.Message() != "create program fail") continue;
    ++fail_lines;
    EXPECT_EQ(line.tag, "VideoGLRender");
    EXPECT_EQ(line.priority, ANDROID_LOG_ERROR);
  }
  EXPECT_EQ(fail_lines, 1u) << log.Dump();
  EXPECT_FALSE(renderer_->has_program());
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(renderer_->TextureNames(3), textures);
  EXPECT_EQ(renderer_->rectangle()->vertex_array(0), vao);
  for (const GLuint name : textures) EXPECT_TRUE(glIsTexture(name));

  log.Clear();
  renderer_->DrawFrame();
  EXPECT_EQ(log.Count("OpenGLRender", "gl program or texture not created"), 1u) << log.Dump();
  // The next Create on the GL thread recovers.
  CreateFull();
  EXPECT_TRUE(renderer_->has_program());
}

struct GlNames {
  GLuint program = 0;
  std::vector<GLuint> textures;
  GLuint vao = 0;
  std::vector<GLuint> buffers;
};

GlNames NamesOf(const RenderProbe& r) {
  GlNames names;
  names.program = r.program_id();
  names.textures = r.TextureNames(3);
  names.vao = r.rectangle()->vertex_array(0);
  names.buffers = {r.rectangle()->vertex_buffer(), r.rectangle()->element_buffer(0)};
  return names;
}

// Mesa may hand a freed name out again, so an old name is gone when GL no longer knows it or
// when it now names the replacement (which it could only be after its deletion).
void ExpectGone(const GlNames& old, const GlNames& now) {
  EXPECT_TRUE(!glIsProgram(old.program) || old.program == now.program) << old.program;
  const std::set<GLuint> textures(now.textures.begin(), now.textures.end());
  for (const GLuint t : old.textures) EXPECT_TRUE(!glIsTexture(t) || textures.count(t)) << t;
  EXPECT_TRUE(!glIsVertexArray(old.vao) || old.vao == now.vao) << old.vao;
  const std::set<GLuint> buffers(now.buffers.begin(), now.buffers.end());
  for (const GLuint b : old.buffers) EXPECT_TRUE(!glIsBuffer(b) || buffers.count(b)) << b;
}

TEST_F(DirectRenderTest, CreateTwiceReplacesEveryGlObject) {
  CreateFull();
  const GlNames first = NamesOf(*renderer_);
  ASSERT_NE(first.program, 0u);
  for (const GLuint t : first.textures) ASSERT_TRUE(glIsTexture(t)) << t;
  for (const GLuint b : first.buffers) ASSERT_TRUE(glIsBuffer(b)) << b;
  ASSERT_TRUE(glIsVertexArray(first.vao));

  CreateFull();
  const GlNames second = NamesOf(*renderer_);
  ExpectGone(first, second);
  EXPECT_TRUE(glIsProgram(second.program));

  // The second set still draws.
  I420Image image = QuadrantImage(16, 16);
  VideoFrame frame = I420Frame(image);
  renderer_->RenderFrame(&frame);
  renderer_->DrawFrame();
  ExpectQuadrants(image);

  renderer_.reset();
  // A deleted program that is still in use lives on until the app stops using it.
  glUseProgram(0);
  const GlNames none;
  ExpectGone(second, none);
  ExpectGone(first, none);
}

TEST_F(DirectRenderTest, InitAndViewportLogTheirLines) {
  LogCapture log;
  EXPECT_EQ(renderer_->Init(nullptr), 0);
  renderer_->SetViewport(0, 0, 720, 1280);
  EXPECT_EQ(log.Count("OpenGLRender", "init opengl render"), 1u) << log.Dump();
  EXPECT_EQ(log.Count("OpenGLRender", "set viewport, x=0, y=0 width=720, height=1280"), 1u)
      << log.Dump();
  ASSERT_EQ(renderer_->Create(true, false, true), 0);
  EXPECT_EQ(log.Count("OpenGLRender",
                      "Create opengl renderer, enable blend=1, create texture=0, green bg=1"),
            1u)
      << log.Dump();
}

}  // namespace
}  // namespace korvo::test
