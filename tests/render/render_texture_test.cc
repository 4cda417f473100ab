// App textures as frames (nativeRenderTexture): camera textures (GL_TEXTURE_EXTERNAL_OES), names
// that cannot be shown, incomplete textures and a texture frame across a context loss, for the
// direct renderer, its key and the matting renderer, with pixels read back.

#include <GLES3/gl3.h>
// gl2ext.h needs gl3.h's types.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image-matting/src/render/video_frame.h"
#include "tests/render/render_probe.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

constexpr int kSize = 32;

enum class Mode { kDirect, kKey, kMatting };

std::string ModeName(Mode mode) {
  switch (mode) {
    case Mode::kDirect:
      return "direct";
    case Mode::kKey:
      return "key";
    case Mode::kMatting:
      return "matting";
  }
  return "";
}

// A skin-coloured square on key green: opaque colours in every mode, keyed where a mode keys.
Rgba Picture(int x, int y) {
  const bool subject = x >= 8 && x < 24 && y >= 8 && y < 24;
  return subject ? Rgba{222, 171, 140, 255} : Rgba{0, 255, 0, 255};
}

// A 2D texture of the picture; with `complete` false it has GL's default minifying filter (a
// mipmap one) and no mipmaps, so it samples as black by its own parameters.
GLuint PictureTexture(bool complete) {
  const GLuint texture = MakeRgbaTexture(kSize, kSize, Picture);
  if (!complete) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  return texture;
}

// A texture made for `target` by one bind.
GLuint TextureOf(GLenum target) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(target, texture);
  glBindTexture(target, 0);
  return texture;
}

class TextureFrameTest : public GlTest, public ::testing::WithParamInterface<Mode> {
 protected:
  TextureFrameTest() : GlTest(kSize, kSize) {}

  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure()) return;
    renderer_ = MakeRenderer();
  }
  void TearDown() override {
    renderer_.reset();
    for (GLuint t : textures_) glDeleteTextures(1, &t);
    GlTest::TearDown();
  }

  std::unique_ptr<ostra::VideoRenderer> MakeRenderer() {
    std::unique_ptr<ostra::VideoRenderer> r(ostra::VideoRenderer::GetInstance(
        GetParam() == Mode::kMatting ? ostra::kVideoRenderTypeFbo
                                     : ostra::kVideoRenderTypeDefault));
    EXPECT_EQ(r->Create(true, true, GetParam() == Mode::kKey), 0);
    r->SetViewport(0, 0, kSize, kSize);
    return r;
  }

  Image Show(GLuint texture) {
    ostra::VideoFrame frame = TextureFrame(texture);
    renderer_->RenderFrame(&frame);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer_->DrawFrame();
    return ReadSurface();
  }

  // An external texture over the same picture, made as a camera's SurfaceTexture is: an
  // EGLImage of a 2D texture, bound to GL_TEXTURE_EXTERNAL_OES.
  GLuint ExternalTexture() {
    const GLuint source = PictureTexture(true);
    textures_.push_back(source);
    const GLuint external = MakeExternalTexture(*host_, source);
    if (external != 0) textures_.push_back(external);
    return external;
  }

  std::unique_ptr<ostra::VideoRenderer> renderer_;
  std::vector<GLuint> textures_;
};

// The picture of a 2D texture is what every other texture frame is compared with.
TEST_P(TextureFrameTest, ExternalTextureShowsWhatA2DTextureShows) {
  const GLuint flat = PictureTexture(true);
  textures_.push_back(flat);
  const Image expected = Show(flat);
  const GLuint external = ExternalTexture();
  ASSERT_NE(external, 0u) << "no EGLImage-backed external texture on this driver";
  LogCapture log;
  for (int draw = 0; draw < 3; ++draw) {
    EXPECT_EQ(Show(external).pixels, expected.pixels) << "draw " << draw;
  }
  EXPECT_EQ(log.CountContaining("refused"), 0u) << log.Dump();
  EXPECT_EQ(log.CountContaining("GL ERROR"), 0u) << log.Dump();
  // A keying mode keys the green out; the subject stays opaque.
  const bool keys = GetParam() != Mode::kDirect;
  EXPECT_EQ(expected.At(2, 2).a, keys ? 0 : 255);
  EXPECT_EQ(expected.At(16, 16).a, 255);
}

TEST_P(TextureFrameTest, IncompleteAppTextureIsSampledTheRenderersWay) {
  const GLuint flat = PictureTexture(true);
  const GLuint incomplete = PictureTexture(false);
  textures_.push_back(flat);
  textures_.push_back(incomplete);
  const Image expected = Show(flat);
  EXPECT_EQ(Show(incomplete).pixels, expected.pixels);
  GLint filter = 0;
  glBindTexture(GL_TEXTURE_2D, incomplete);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(filter, GL_NEAREST_MIPMAP_LINEAR) << "the app's texture parameters are its own";
}

// Names that cannot be shown: one line each, naming the texture; the last picture stays, no GL
// error is left, and a free name is never made a texture.
TEST_P(TextureFrameTest, NamesThatCannotBeShownAreRefusedOnce) {
  const GLuint flat = PictureTexture(true);
  textures_.push_back(flat);
  const Image expected = Show(flat);

  const GLuint cube = TextureOf(GL_TEXTURE_CUBE_MAP);
  const GLuint volume = TextureOf(GL_TEXTURE_3D);
  const GLuint layers = TextureOf(GL_TEXTURE_2D_ARRAY);
  GLuint deleted = TextureOf(GL_TEXTURE_2D);
  glDeleteTextures(1, &deleted);
  const GLuint never_made = 4000;
  textures_.insert(textures_.end(), {cube, volume, layers});

  for (const GLuint name : {cube, volume, layers, deleted, never_made}) {
    SCOPED_TRACE(name);
    LogCapture log;
    for (int draw = 0; draw < 3; ++draw) {
      EXPECT_EQ(Show(name).pixels, expected.pixels) << "draw " << draw;
    }
    EXPECT_EQ(log.CountContaining("texture frame refused, name=" + std::to_string(name) + ":"), 1u)
        << log.Dump();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  EXPECT_FALSE(glIsTexture(never_made));
  EXPECT_FALSE(glIsTexture(deleted));
}

// After a context loss the app's texture name of the old context names nothing of the
// picture's: a texture the app makes on the new context under the same number is never shown.
TEST_P(TextureFrameTest, TextureFrameIsForgottenWithItsContext) {
  renderer_.reset();
  std::string error;
  auto old_host = EglHost::Create(kSize, kSize, &error);
  ASSERT_NE(old_host, nullptr) << error;
  const GLuint old_texture = PictureTexture(true);
  renderer_ = MakeRenderer();
  Show(old_texture);

  renderer_->Release();  // nothing the app does on the new context is the old frame's
  auto new_host = EglHost::Create(kSize, kSize, &error);
  ASSERT_NE(new_host, nullptr) << error;
  // The app's first texture on the new context: a blue icon, most likely under the same number.
  std::vector<uint8_t> blue(static_cast<size_t>(kSize) * kSize * 4, 0);
  for (size_t i = 2; i < blue.size(); i += 4) blue[i] = blue[i + 1] = 255;
  GLuint icon = 0;
  glGenTextures(1, &icon);
  glBindTexture(GL_TEXTURE_2D, icon);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, blue.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  if (icon != old_texture) GTEST_SKIP() << "the new context numbered its textures differently";

  ASSERT_EQ(renderer_->Create(true, true, GetParam() == Mode::kKey), 0);
  renderer_->SetViewport(0, 0, kSize, kSize);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  renderer_->DrawFrame();
  const std::vector<uint8_t> surface = EglHost::ReadPixels(0, 0, kSize, kSize);
  for (size_t i = 0; i < surface.size(); i += 4) {
    ASSERT_FALSE(surface[i + 2] == 255 && surface[i] == 0) << "the new context's icon is shown";
  }
  renderer_.reset();
  glDeleteTextures(1, &icon);
  new_host.reset();
  old_host.reset();
  ASSERT_TRUE(host_->MakeCurrent());
}

INSTANTIATE_TEST_SUITE_P(Modes, TextureFrameTest,
                         ::testing::Values(Mode::kDirect, Mode::kKey, Mode::kMatting),
                         [](const auto& info) { return ModeName(info.param); });

}  // namespace
}  // namespace korvo::test
