#ifndef KORVO_TESTS_RENDER_RENDER_PROBE_H_
#define KORVO_TESTS_RENDER_RENDER_PROBE_H_

#include <GLES3/gl3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "image-matting/src/render/opengl_renderer.h"
#include "image-matting/src/render/video_frame.h"
#include "tests/support/gl_test.h"
#include "tests/support/i420_picture.h"

namespace korvo::test {

// The direct renderer with its protected state opened up for checks.
class RenderProbe : public ostra::OpenGLRender {
 public:
  Objects* gl() const { return ObjectsAs<Objects>(); }
  // The lock a producer holds while it hands a frame over; one more producer is then dropped.
  std::mutex& handover_mutex() { return mailbox().handover_mutex(); }
  // The latest frame handed over, drawn or not (read while no other thread runs).
  ostra::VideoFrame stored_frame() { return mailbox().LatestForTest(); }
  bool frame_ready() const { return mailbox().ready(); }
  bool has_program() const { return gl() != nullptr && gl()->complete && gl()->program.built(); }
  GLuint program_id() const { return has_program() ? gl()->program.id() : 0; }
  ostra::GLTexture* texture() const { return gl() ? gl()->texture.get() : nullptr; }
  const ostra::GLVertexBuffer* rectangle() const {
    return gl() && gl()->rectangle.rectangle_created() ? &gl()->rectangle : nullptr;
  }

  // The names the texture set binds on units 0 .. count-1.
  std::vector<GLuint> TextureNames(int count) const {
    std::vector<GLuint> names;
    if (texture() == nullptr) return names;
    for (int i = 0; i < count; ++i) names.push_back(texture()->GetId(static_cast<unsigned>(i)));
    return names;
  }
};

// One direct renderer per test case, on the case's headless context; deleted while the
// context is still current, since that deletes its GL objects.
class RendererTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure()) return;
    renderer_ = std::make_unique<RenderProbe>();
  }
  void TearDown() override {
    renderer_.reset();
    GlTest::TearDown();
  }

  std::unique_ptr<RenderProbe> renderer_;
};

inline ostra::VideoFrame TextureFrame(GLuint texture,
                                      ostra::VideoFormat format = ostra::kVideoFormatRGBA) {
  ostra::VideoFrame frame{};
  frame.format = format;
  frame.texture_id = texture;
  return frame;
}

// The display shader's colour for one Y, U, V byte triple, as 8-bit RGBA.
inline Rgba Yuv601(int y, int u, int v) {
  double r = 0, g = 0, b = 0;
  YuvToRgb(y / 255.0, u / 255.0, v / 255.0, &r, &g, &b);
  auto to8 = [](double c) {
    c = c < 0.0 ? 0.0 : (c > 1.0 ? 1.0 : c);
    return static_cast<int>(c * 255.0 + 0.5);
  };
  return Rgba{to8(r), to8(g), to8(b), 255};
}

// An RGBA texture of width x height filled by `rgba(x, y)`, rows top first.
template <typename Fill>
GLuint MakeRgbaTexture(int width, int height, Fill rgba) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgba c = rgba(x, y);
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(c.r);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.b);
      p[3] = static_cast<uint8_t>(c.a);
    }
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

}  // namespace korvo::test

#endif  // KORVO_TESTS_RENDER_RENDER_PROBE_H_
