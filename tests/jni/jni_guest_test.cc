// The app's targets and ES 3.1/3.2 state through the natives, as an Android app meets them:
// nativeOnSurfaceCreated and nativeDrawFrame on the app's context with the app's state left
// as it was, no GL error left behind, and the video right in the target the app has bound.
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <GLES3/gl32.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/egl_host.h"
#include "tests/guest/gl_state_dump.h"
#include "tests/jni/host_driver.h"
#include "tests/jni/vm_case.h"
#include "tests/render/render_probe.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

constexpr int kSize = 32;

// What the app has made on its context and where it wants the video.
struct AppTarget {
  GLuint framebuffer = 0;  // 0: the surface
  GLuint resolve = 0;      // a multisampled target is resolved into the surface to be read
  std::vector<GLuint> renderbuffers;
  GLuint buffer = 0;

  GLuint Attach(GLenum format, int samples = 0) {
    GLuint colour = 0;
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, kSize, kSize);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (framebuffer == 0) {
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }
    glFramebufferRenderbuffer(GL_FRAMEBUFFER,
                              GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(renderbuffers.size()),
                              GL_RENDERBUFFER, colour);
    renderbuffers.push_back(colour);
    return colour;
  }
  void Delete() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    if (!renderbuffers.empty()) {
      glDeleteRenderbuffers(static_cast<GLsizei>(renderbuffers.size()), renderbuffers.data());
    }
    if (buffer != 0) glDeleteBuffers(1, &buffer);
  }
};

const GLfloat kKept[4] = {0.2f, 0.4f, 0.6f, 0.8f};  // (51, 102, 153, 204)

// One app state: `version` the ES version it needs; `make` builds the target and leaves the
// state; `check` looks at what the app keeps beyond the state dump.
struct AppCase {
  const char* name;
  int version;
  std::function<void(AppTarget*)> make;
  std::function<void(const AppTarget&)> check;
};

std::vector<AppCase> Cases() {
  return {
      {"advanced_blend", 32,
       [](AppTarget*) {
         glEnable(GL_BLEND);
         glBlendEquation(GL_MULTIPLY);
       },
       [](const AppTarget&) {
         GLint equation = 0;
         glGetIntegerv(GL_BLEND_EQUATION_RGB, &equation);
         EXPECT_EQ(equation, GL_MULTIPLY);
       }},
      {"copy_write_buffer", 30,
       [](AppTarget* app) {
         glGenBuffers(1, &app->buffer);
         glBindBuffer(GL_COPY_WRITE_BUFFER, app->buffer);
       },
       [](const AppTarget& app) {
         GLint bound = 0;
         glGetIntegerv(GL_COPY_WRITE_BUFFER_BINDING, &bound);
         EXPECT_EQ(bound, static_cast<GLint>(app.buffer));
       }},
      {"srgb_frame_buffer", 30, [](AppTarget* app) { app->Attach(GL_SRGB8_ALPHA8); },
       [](const AppTarget&) {}},
      {"two_draw_buffers", 30,
       [](AppTarget* app) {
         app->Attach(GL_RGBA8);
         app->Attach(GL_RGBA8);
         const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
         glDrawBuffers(2, both);
         glClearBufferfv(GL_COLOR, 1, kKept);
       },
       [](const AppTarget&) {
         glReadBuffer(GL_COLOR_ATTACHMENT1);
         Image image{kSize, kSize, EglHost::ReadPixels(0, 0, kSize, kSize)};
         glReadBuffer(GL_COLOR_ATTACHMENT0);
         EXPECT_EQ(image.At(kSize / 2, kSize / 2), (Rgba{51, 102, 153, 204}))
             << "attachment 1 keeps the app's picture";
         EXPECT_EQ(image.At(1, 1), (Rgba{51, 102, 153, 204}));
       }},
      {"sample_mask", 31,
       [](AppTarget* app) {
         app->Attach(GL_RGBA8, 4);
         app->resolve = 1;
         glEnable(GL_SAMPLE_MASK);
         glSampleMaski(0, 0x1);
       },
       [](const AppTarget&) {
         GLint mask = 0;
         glGetIntegeri_v(GL_SAMPLE_MASK_VALUE, 0, &mask);
         EXPECT_EQ(mask, 0x1);
       }},
  };
}

using Param = std::tuple<jint, int>;

class JniGuestTest : public ::testing::TestWithParam<Param>, public VmCase {
 protected:
  void SetUp() override { StartVm(kSize); }
  void TearDown() override { StopVm(); }

  // The video in the app's target: the uniform frame's colour (Y 150, U 90, V 170) everywhere,
  // within the YUV round trip and the matting passes' rounding.
  ::testing::AssertionResult Shown(const AppTarget& app) {
    if (app.resolve != 0) {
      glDisable(GL_SAMPLE_MASK);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, app.framebuffer);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    Image image{kSize, kSize, EglHost::ReadPixels(0, 0, kSize, kSize)};
    if (app.resolve != 0) {
      glBindFramebuffer(GL_FRAMEBUFFER, app.framebuffer);
      glEnable(GL_SAMPLE_MASK);
    }
    for (const auto& [x, y] : {std::pair<int, int>{1, 1}, {30, 1}, {1, 30}, {30, 30}, {16, 16}}) {
      auto near = ColorNear(image.At(x, y), Yuv601(150, 90, 170), 3);
      if (!near) {
        DumpImage(image);
        return ::testing::AssertionFailure() << "at (" << x << ", " << y << "): " << near.message();
      }
    }
    return ::testing::AssertionSuccess();
  }

  I420Image frame_ = MakeI420Uniform(16, 16, 150, 90, 170);
};

TEST_P(JniGuestTest, NativesKeepTheAppsStateAndDrawIntoItsTarget) {
  const auto [type, index] = GetParam();
  const AppCase c = Cases()[static_cast<size_t>(index)];
  if (GlVersion() < c.version) {
    GTEST_SKIP() << "the context is older than ES " << c.version / 10 << "." << c.version % 10;
  }
  if (std::string(c.name) == "srgb_frame_buffer" && !GlHasExtension("GL_EXT_sRGB_write_control")) {
    GTEST_SKIP() << "without GL_EXT_sRGB_write_control GL encodes what is written";
  }
  AppTarget app;
  c.make(&app);
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the app's own set-up";
  HostDriver host(env_);
  ASSERT_NE(host.Init(type), 0);

  const GlStateDump before_created = DumpGlState();
  host.SurfaceCreated(true, true, false);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "after nativeOnSurfaceCreated";
  EXPECT_EQ(DiffGlState(before_created, DumpGlState()), "") << "nativeOnSurfaceCreated";
  c.check(app);
  // nativeOnSurfaceChanged sets the viewport and clear colour, as the app may rely on.
  host.SurfaceChanged(kSize, kSize);
  host.RenderArray(kI420, frame_.bytes, 16, 16);

  for (int draw = 0; draw < 2; ++draw) {
    SCOPED_TRACE("draw " + std::to_string(draw));
    const GlStateDump before = DumpGlState();
    host.Draw();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "after nativeDrawFrame";
    EXPECT_EQ(DiffGlState(before, DumpGlState()), "") << "nativeDrawFrame";
    c.check(app);
    EXPECT_TRUE(Shown(app));
  }
  EXPECT_EQ(log_->Problems(), "");
  host.Destroy();
  app.Delete();
}

INSTANTIATE_TEST_SUITE_P(Cases, JniGuestTest,
                         ::testing::Combine(::testing::Values(0, 1),
                                            ::testing::Range(0, static_cast<int>(Cases().size()))),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return std::string(std::get<0>(info.param) == 1 ? "matting_"
                                                                           : "direct_") +
                                  Cases()[static_cast<size_t>(std::get<1>(info.param))].name;
                         });

}  // namespace
}  // namespace korvo::test
