// A driver that hands a deleted GL name out again at the next glGen*, as phone drivers do: Mesa
// does the same with its force_gl_names_reuse option, which this process sets before any display
// opens. A name is then no proof of an object: the renderers must tell their own objects, and the
// app's, from others that carry the same number.

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/opengl_renderer.h"
#include "tests/fbo/fbo_probe.h"
#include "tests/render/render_probe.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

// Mesa reads the option when it opens a display: before the first test.
const bool kNamesReused = [] { return setenv("force_gl_names_reuse", "true", 1) == 0; }();

constexpr int kSize = 64;

const Rgba kRed{220, 30, 40, 255};
const Rgba kBlue{30, 40, 220, 255};
const ostra::VideoRenderType kKinds[] = {ostra::kVideoRenderTypeDefault,
                                         ostra::kVideoRenderTypeFbo};

class NameReuseTest : public GlTest {
 protected:
  NameReuseTest() : GlTest(kSize, kSize) {}

  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(kNamesReused);
    GLuint first = 0;
    GLuint again = 0;
    glGenTextures(1, &first);
    glDeleteTextures(1, &first);
    glGenTextures(1, &again);
    glDeleteTextures(1, &again);
    ASSERT_EQ(first, again) << "the driver does not hand deleted names out again";
  }

  // A 16x16 RGBA texture of one colour.
  static GLuint Solid(Rgba c) {
    return MakeRgbaTexture(16, 16, [c](int, int) { return c; });
  }

  static void Show(ostra::VideoRenderer& r, GLuint texture) {
    ostra::VideoFrame frame = TextureFrame(texture);
    r.RenderFrame(&frame);
  }

  Rgba Middle() const { return ReadSurface().At(kSize / 2, kSize / 2); }

  // A renderer of `kind`, created and sized to the surface; null when Create fails.
  static std::unique_ptr<ostra::VideoRenderer> Made(ostra::VideoRenderType kind) {
    std::unique_ptr<ostra::VideoRenderer> r(ostra::VideoRenderer::GetInstance(kind));
    if (r->Create(false, true, false) != 0) return nullptr;
    r->SetViewport(0, 0, kSize, kSize);
    return r;
  }

  LogCapture log_;
};

// The picture of an upright test frame: skin over the top half, grey below, nothing keyed.
I420Image TopAndBottom(int width, int height) {
  return MakeRect(width, height, kGrey, kSkin, 0, 0, width, height / 2);
}

// Targets remade for a new size get the old targets' numbers: the frame buffers must attach the
// new objects, not trust the numbers they hold.
TEST_F(NameReuseTest, MattingViewKeepsShowingThroughSizeChanges) {
  FboProbe r;
  ASSERT_EQ(r.Create(false, false, false), 0);
  r.SetViewport(0, 0, kSize, kSize);
  const int sizes[][2] = {{64, 64}, {48, 48}, {80, 60}, {640, 360}, {64, 64}, {48, 48}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    // Grey on the left half, key green on the right.
    I420Image frame = MakeRect(size[0], size[1], kKeyGreen, kGrey, 0, 0, size[0] / 2, size[1]);
    Feed(r, frame);
    r.DrawFrame();
    const Image surface = ReadSurface();
    EXPECT_COLOR_NEAR(surface.At(10, kSize / 2), Opaque(kGrey), 3);
    EXPECT_EQ(surface.At(kSize - 6, kSize / 2).a, 0);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The app deletes a 2D texture and makes a camera texture that gets its name, or the reverse,
// and hands it over: the renderer learns the name's target again.
TEST_F(NameReuseTest, TextureRemadeForAnotherTargetIsShown) {
  for (const bool external_first : {false, true}) {
    SCOPED_TRACE(external_first ? "camera, then 2D" : "2D, then camera");
    for (const ostra::VideoRenderType kind : kKinds) {
      SCOPED_TRACE(kind == ostra::kVideoRenderTypeFbo ? "matting" : "direct");
      std::unique_ptr<ostra::VideoRenderer> r = Made(kind);
      ASSERT_NE(r, nullptr);
      const GLuint red = Solid(kRed);
      // A camera texture shows a 2D texture's picture, made before the name it is to get frees.
      const GLuint blue_source = external_first ? 0 : Solid(kBlue);
      GLuint shown = external_first ? MakeExternalTexture(*host_, red) : red;
      if (shown == 0) GTEST_SKIP() << "no camera textures on this driver";
      Show(*r, shown);
      r->DrawFrame();
      EXPECT_COLOR_NEAR(Middle(), kRed, 3);

      glDeleteTextures(1, &shown);
      const GLuint again = external_first ? Solid(kBlue) : MakeExternalTexture(*host_, blue_source);
      ASSERT_EQ(again, shown) << "the new texture should carry the deleted one's name";
      log_.Clear();
      Show(*r, again);
      r->DrawFrame();
      EXPECT_COLOR_NEAR(Middle(), kBlue, 3);
      EXPECT_EQ(log_.CountContaining("GL ERROR"), 0u) << log_.Dump();
      EXPECT_EQ(log_.CountContaining("refused"), 0u) << log_.Dump();
      r.reset();
      const GLuint left[] = {again, external_first ? red : blue_source};
      glDeleteTextures(2, left);
    }
  }
}

// A deleted texture's name is free: binding it would make an object under a name that is the
// app's to give. Whether the app hands it again or just keeps drawing, it is refused once.
TEST_F(NameReuseTest, DeletedTextureIsNeverBound) {
  for (const bool hand_again : {true, false}) {
    SCOPED_TRACE(hand_again ? "handed again" : "drawn on");
    for (const ostra::VideoRenderType kind : kKinds) {
      SCOPED_TRACE(kind == ostra::kVideoRenderTypeFbo ? "matting" : "direct");
      std::unique_ptr<ostra::VideoRenderer> r = Made(kind);
      ASSERT_NE(r, nullptr);
      GLuint texture = Solid(kRed);
      const GLuint name = texture;
      Show(*r, texture);
      r->DrawFrame();
      EXPECT_COLOR_NEAR(Middle(), kRed, 3);

      glDeleteTextures(1, &texture);
      log_.Clear();
      if (hand_again) Show(*r, name);
      for (int i = 0; i < 30; ++i) r->DrawFrame();
      EXPECT_FALSE(glIsTexture(name)) << "the renderer made an object under a free name";
      EXPECT_EQ(log_.CountContaining("texture frame refused, name=" + std::to_string(name)), 1u)
          << log_.Dump();
      EXPECT_EQ(log_.CountContaining("GL ERROR"), 0u) << log_.Dump();
    }
  }
}

// Two contexts that share objects, taking turns: each keeps vertex arrays and frame buffers of
// its own, very likely under the same numbers, and each must draw the picture upright.
TEST_F(NameReuseTest, SharingContextsTakingTurnsDrawUpright) {
  std::string error;
  auto other = EglHost::Create(kSize, kSize, &error, false, host_->context());
  ASSERT_NE(other, nullptr) << error;
  ASSERT_TRUE(host_->MakeCurrent());
  FboProbe r;
  ASSERT_EQ(r.Create(false, false, false), 0);
  r.SetViewport(0, 0, kSize, kSize);
  I420Image frame = TopAndBottom(32, 32);
  Feed(r, frame);
  // The host's context, the other, the other again; then the viewport takes the frame's size
  // (erosion and smoothing fuse), and both draw again.
  struct Turn {
    EglHost* host;
    int viewport;
  };
  const Turn turns[] = {{host_.get(), kSize}, {other.get(), kSize}, {other.get(), kSize},
                        {other.get(), 32},    {host_.get(), 32},    {other.get(), 32},
                        {host_.get(), kSize}, {other.get(), kSize}};
  int index = 0;
  for (const Turn& turn : turns) {
    SCOPED_TRACE("turn " + std::to_string(index++));
    ASSERT_TRUE(turn.host->MakeCurrent());
    r.SetViewport(0, 0, turn.viewport, turn.viewport);
    r.DrawFrame();
    const Image surface = ReadSurface();
    const int v = turn.viewport;
    EXPECT_COLOR_NEAR(surface.At(v / 2, kSize - v + v / 8), Opaque(kSkin), 3);
    EXPECT_COLOR_NEAR(surface.At(v / 2, kSize - v / 8 - 1), Opaque(kGrey), 3);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  ASSERT_TRUE(host_->MakeCurrent());
}

// A view made on one context is destroyed on another that shares its objects, while a second
// view goes on drawing on the first, with read-backs in between.
TEST_F(NameReuseTest, ViewDestroyedOnTheSharingContextLeavesTheOthersDrawing) {
  std::string error;
  auto other = EglHost::Create(kSize, kSize, &error, false, host_->context());
  ASSERT_NE(other, nullptr) << error;
  for (const int kind : {ostra::kVideoRenderTypeFbo, ostra::kVideoRenderTypeDefault}) {
    SCOPED_TRACE(kind == ostra::kVideoRenderTypeFbo ? "matting" : "direct");
    const auto type = static_cast<ostra::VideoRenderType>(kind);
    ASSERT_TRUE(other->MakeCurrent());
    std::unique_ptr<ostra::VideoRenderer> gone(ostra::VideoRenderer::GetInstance(type));
    std::unique_ptr<ostra::VideoRenderer> stays(ostra::VideoRenderer::GetInstance(type));
    I420Image frame = TopAndBottom(32, 32);
    for (ostra::VideoRenderer* r : {gone.get(), stays.get()}) {
      ASSERT_EQ(r->Create(false, true, false), 0);
      r->SetViewport(0, 0, kSize, kSize);
      Feed(*r, frame);
      r->DrawFrame();
    }
    ASSERT_TRUE(host_->MakeCurrent());
    gone.reset();
    ASSERT_TRUE(other->MakeCurrent());
    for (int i = 0; i < 3; ++i) {
      Feed(*stays, frame);
      stays->DrawFrame();
      const Image surface = ReadSurface();
      EXPECT_COLOR_NEAR(surface.At(kSize / 2, 4), Opaque(kSkin), 3);
      EXPECT_COLOR_NEAR(surface.At(kSize / 2, kSize - 5), Opaque(kGrey), 3);
    }
    stays.reset();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  ASSERT_TRUE(host_->MakeCurrent());
}

}  // namespace
}  // namespace korvo::test
