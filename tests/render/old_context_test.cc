// A context older than OpenGL ES 3.0, as an ES 2.0-only GPU gives (Mesa gives one here under
// MESA_GLES_VERSION_OVERRIDE=2.0, set before the context is made, in a process of its own):
// every renderer refuses it with one line naming both versions, draws nothing, and leaves no GL
// error and no other line, however often the app calls it.
#include <GLES2/gl2.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/egl_host.h"
#include "image-matting/src/render/video_frame.h"
#include "log/ostra_log.h"
#include "tests/fbo/fbo_probe.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

constexpr int kSize = 16;

TEST(OldContextTest, EveryRendererRefusesAnEs2ContextWithOneLineAndNoError) {
  setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
  std::string error;
  std::unique_ptr<EglHost> host = EglHost::Create(kSize, kSize, &error, false, EGL_NO_CONTEXT, 2);
  ASSERT_NE(host, nullptr) << error;
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  // A driver that ignored the override would leave this case checking nothing.
  ASSERT_EQ(std::string(version).rfind("OpenGL ES 2.", 0), 0u) << version;

  struct Case {
    const char* name;
    ostra::VideoRenderType type;
    bool key;
    const char* tag;
  };
  const Case cases[] = {
      {"direct", ostra::kVideoRenderTypeDefault, false, "OpenGLRender"},
      {"key", ostra::kVideoRenderTypeDefault, true, "OpenGLRender"},
      {"matting", ostra::kVideoRenderTypeFbo, false, "OpenGLFboRender"},
  };
  I420Image frame = MakeI420Uniform(kSize, kSize, 200, 90, 160);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ostra::OstraLog::ResetLimitForTesting();
    LogCapture log;
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    {
      std::unique_ptr<ostra::VideoRenderer> r(ostra::VideoRenderer::GetInstance(c.type));
      EXPECT_NE(r->Create(true, true, c.key), 0);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      r->SetViewport(0, 0, kSize, kSize);
      for (int i = 0; i < 3; ++i) {
        Feed(*r, frame);
        r->DrawFrame();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      }
      EXPECT_NE(r->Create(true, true, c.key), 0);
      r->DrawFrame();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::string line =
        std::string("OpenGL ES 3.0 needed, the context has ") + version + ": nothing is drawn";
    EXPECT_EQ(log.Count(c.tag, line), 1u) << log.Dump();
    size_t problems = 0;
    for (const LogLine& l : log.Lines()) problems += l.priority >= ANDROID_LOG_WARN ? 1 : 0;
    EXPECT_EQ(problems, 1u) << log.Dump();
    const std::vector<uint8_t> pixels = host->ReadSurface();
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4),
              (std::vector<uint8_t>{0, 0, 255, 255}));
  }
}

}  // namespace
}  // namespace korvo::test
