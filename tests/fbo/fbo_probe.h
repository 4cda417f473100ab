#ifndef KORVO_TESTS_FBO_FBO_PROBE_H_
#define KORVO_TESTS_FBO_FBO_PROBE_H_

#include <GLES3/gl3.h>

#include <cstdint>
#include <vector>

#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/video_frame.h"
#include "tests/support/gl_test.h"

namespace korvo::test {

// The matting renderer with its protected state opened up for checks.
class FboProbe : public ostra::OpenGLFboRender {
 public:
  using OpenGLFboRender::CreateFrameBuffer;

  FboObjects* gl() const { return ObjectsAs<FboObjects>(); }
  // Program names of passes 4, 1, 2 and 3 (0 for a pass not built).
  GLuint smooth_program() const { return gl() ? gl()->programs[kSmoothProgram].id() : 0; }
  GLuint yuv_program() const { return gl() ? gl()->programs[kColorProgram].id() : 0; }
  GLuint cutout_program() const { return gl() ? gl()->programs[kCutoutProgram].id() : 0; }
  GLuint erosion_program() const { return gl() ? gl()->programs[kErosionProgram].id() : 0; }
  ostra::GLTexture* texture() const { return gl() ? gl()->texture.get() : nullptr; }
  const ostra::GLVertexBuffer* rectangle() const {
    return gl() && gl()->rectangle.rectangle_created() ? &gl()->rectangle : nullptr;
  }
  // The pass targets: 0 the colour window (none in the lean passes), 1 the distance window (the
  // lean passes' layers), 2 the cutout's alphas, 3 the smoothed alphas, 6 the eroded target (0
  // where there is none).
  GLuint target(int i) const {
    if (gl() == nullptr) return 0;
    const FboObjects::Targets& t = gl()->targets;
    if (i == 0) return t.color.get();
    if (i == 1) return t.lean ? t.distance_layers.get() : t.distances.get();
    if (i == 2) return t.alphas.get();
    if (i == 3) return t.smoothed.get();
    return i == 6 ? t.eroded.get() : 0;
  }
  // The targets were made for the lean passes (no colour window).
  bool lean() const { return gl() != nullptr && gl()->targets.lean; }
  bool has_targets() const { return gl() != nullptr && gl()->targets.made; }
  const ostra::MattingBands* bands() const { return gl() ? &gl()->targets.bands : nullptr; }
  int32_t fbo_width() const { return gl() ? gl()->targets.width : 0; }
  int32_t fbo_height() const { return gl() ? gl()->targets.height : 0; }
  ostra::VideoFrame stored_frame() { return mailbox().LatestForTest(); }
};

// A frame over the planes of `image`, laid out one after another as RenderFrame copies them.
inline ostra::VideoFrame FrameOf(I420Image& image) {
  return I420Frame(image.bytes.data(), image.width, image.height, image.width);
}

inline void Feed(ostra::VideoRenderer& renderer, I420Image& image) {
  ostra::VideoFrame frame = FrameOf(image);
  renderer.RenderFrame(&frame);
}

// A frame buffer's colour texture as the passes wrote it: row y is frame row y (passes into
// frame buffers keep the source's row order, row 0 at the bottom in GL terms).
inline Image ReadFrameBuffer(ostra::GLFrameBuffer& fbo, int width, int height) {
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  // The renderer keeps its targets' textures only: read one through a frame buffer of the
  // test's own.
  GLuint reader = 0;
  glGenFramebuffers(1, &reader);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, reader);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         fbo.GetFboTexture()->GetId(), 0);
  Image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  glDeleteFramebuffers(1, &reader);
  return image;
}

// Colours of the test pictures, r, g, b in 0..1.
struct Color3 {
  double r, g, b;
};
constexpr Color3 kKeyGreen{0.0, 1.0, 0.0};
constexpr Color3 kGrey{0.5, 0.5, 0.5};
constexpr Color3 kSkin{0.87, 0.67, 0.55};
constexpr Color3 kYellow{1.0, 1.0, 0.0};
constexpr Color3 kGreenish{0.2, 0.8, 0.2};

// `inside` within the rectangle [x0, x1) x [y0, y1), `outside` elsewhere.
inline I420Image MakeRect(int width, int height, Color3 outside, Color3 inside, int x0, int y0,
                          int x1, int y1) {
  return MakeI420(width, height, [=](int x, int y, double* r, double* g, double* b) {
    const Color3 c = (x >= x0 && x < x1 && y >= y0 && y < y1) ? inside : outside;
    *r = c.r;
    *g = c.g;
    *b = c.b;
  });
}

inline I420Image MakeFill(int width, int height, Color3 c) {
  return MakeRect(width, height, c, c, 0, 0, 0, 0);
}

inline Rgba Opaque(Color3 c) {
  auto byte = [](double v) { return static_cast<int>(v * 255.0 + 0.5); };
  return Rgba{byte(c.r), byte(c.g), byte(c.b), 255};
}

}  // namespace korvo::test

#endif  // KORVO_TESTS_FBO_FBO_PROBE_H_
