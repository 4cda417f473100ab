// A second context that shares the first one's objects (an app that records, or shows the same
// video on a second surface): textures, buffers and programs are shared, vertex arrays and frame
// buffers are not. Each renderer must draw correctly on either context and never delete, bind
// as its own or draw with a name the app made on the other.

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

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

// What the app made on a context before the renderer drew there.
struct AppNames {
  std::vector<GLuint> vertex_arrays;
  std::vector<GLuint> framebuffers;
  std::vector<GLuint> textures;  // the frame buffers' colour textures
};

AppNames MakeAppNames() {
  AppNames names;
  names.vertex_arrays.resize(6);
  glGenVertexArrays(6, names.vertex_arrays.data());
  for (GLuint vao : names.vertex_arrays) glBindVertexArray(vao);  // made real by a bind
  glBindVertexArray(0);
  names.framebuffers.resize(3);
  names.textures.resize(3);
  glGenFramebuffers(3, names.framebuffers.data());
  glGenTextures(3, names.textures.data());
  for (int i = 0; i < 3; ++i) {
    glBindTexture(GL_TEXTURE_2D, names.textures[i]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, names.framebuffers[i]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, names.textures[i],
                           0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  return names;
}

// The app's names on the current context that are gone or no longer what the app made.
std::vector<std::string> Damaged(const AppNames& names) {
  std::vector<std::string> damaged;
  for (GLuint vao : names.vertex_arrays) {
    if (!glIsVertexArray(vao)) damaged.push_back("vertex array " + std::to_string(vao));
  }
  for (size_t i = 0; i < names.framebuffers.size(); ++i) {
    const GLuint fbo = names.framebuffers[i];
    if (!glIsFramebuffer(fbo)) {
      damaged.push_back("frame buffer " + std::to_string(fbo));
      continue;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    GLint attached = 0;
    glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (static_cast<GLuint>(attached) != names.textures[i]) {
      damaged.push_back("frame buffer " + std::to_string(fbo) + " has another attachment");
    }
  }
  return damaged;
}

class SharedContextTest : public GlTest, public ::testing::WithParamInterface<int> {
 protected:
  SharedContextTest() : GlTest(kSize, kSize) {}

  std::unique_ptr<ostra::VideoRenderer> NewRenderer() {
    std::unique_ptr<ostra::VideoRenderer> r(ostra::VideoRenderer::GetInstance(
        GetParam() == 2 ? ostra::kVideoRenderTypeFbo : ostra::kVideoRenderTypeDefault));
    return r;
  }
  void CreateOnCurrent(ostra::VideoRenderer* r) {
    ASSERT_EQ(r->Create(true, true, GetParam() == 1), 0);
    r->SetViewport(0, 0, kSize, kSize);
  }
  Image DrawOnCurrent(ostra::VideoRenderer* r) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    r->DrawFrame();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    Image image;
    image.width = kSize;
    image.height = kSize;
    image.pixels = EglHost::ReadPixels(0, 0, kSize, kSize);
    return image;
  }
};

TEST_P(SharedContextTest, DrawsOnEitherContextAndLeavesTheAppsNamesAlone) {
  std::string error;
  auto second = EglHost::Create(kSize, kSize, &error, false, host_->context());
  ASSERT_NE(second, nullptr) << error;
  const AppNames on_second = MakeAppNames();  // the app's own objects come first there
  ASSERT_TRUE(host_->MakeCurrent());

  auto renderer = NewRenderer();
  CreateOnCurrent(renderer.get());
  I420Image image = MakeI420(kSize, kSize, [](int x, int y, double* r, double* g, double* b) {
    const bool subject = x >= 8 && x < 24 && y >= 8 && y < 24;
    *r = subject ? 0.87 : 0.0;
    *g = subject ? 0.67 : 1.0;
    *b = subject ? 0.55 : 0.0;
  });
  ostra::VideoFrame frame = I420Frame(image);
  renderer->RenderFrame(&frame);
  const Image expected = DrawOnCurrent(renderer.get());
  EXPECT_EQ(expected.At(16, 16).a, 255);

  // Draws alternating between the two contexts, as a recorder's do.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(second->MakeCurrent());
    EXPECT_EQ(DrawOnCurrent(renderer.get()).pixels, expected.pixels) << "second context";
    EXPECT_EQ(Damaged(on_second), std::vector<std::string>{});
    ASSERT_TRUE(host_->MakeCurrent());
    EXPECT_EQ(DrawOnCurrent(renderer.get()).pixels, expected.pixels) << "first context";
  }

  // Create on the second context replaces the renderer's objects; the first context's vertex
  // array and frame buffer numbers are not its own there and are left, with one line.
  ASSERT_TRUE(second->MakeCurrent());
  LogCapture log;
  CreateOnCurrent(renderer.get());
  renderer->RenderFrame(&frame);
  EXPECT_EQ(DrawOnCurrent(renderer.get()).pixels, expected.pixels);
  EXPECT_EQ(Damaged(on_second), std::vector<std::string>{});
  EXPECT_GE(log.CountContaining("GL objects not deleted"), 1u) << log.Dump();

  // Destruction on the first context deletes nothing of the second's.
  ASSERT_TRUE(host_->MakeCurrent());
  renderer.reset();
  ASSERT_TRUE(second->MakeCurrent());
  EXPECT_EQ(Damaged(on_second), std::vector<std::string>{});
  glDeleteVertexArrays(static_cast<GLsizei>(on_second.vertex_arrays.size()),
                       on_second.vertex_arrays.data());
  glDeleteFramebuffers(static_cast<GLsizei>(on_second.framebuffers.size()),
                       on_second.framebuffers.data());
  glDeleteTextures(static_cast<GLsizei>(on_second.textures.size()), on_second.textures.data());
  second.reset();
  ASSERT_TRUE(host_->MakeCurrent());
}

INSTANTIATE_TEST_SUITE_P(
    Renderers, SharedContextTest, ::testing::Values(0, 1, 2), [](const auto& info) {
      return std::string(info.param == 0 ? "direct" : info.param == 1 ? "key" : "matting");
    });

}  // namespace
}  // namespace korvo::test
