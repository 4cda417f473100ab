#ifndef OSTRA_RENDER_OPENGL_FBO_RENDERER_H_
#define OSTRA_RENDER_OPENGL_FBO_RENDERER_H_

#include <cstdint>
#include <memory>

#include "image-matting/src/opengl/gl_frame_buffer.h"
#include "image-matting/src/render/opengl_renderer.h"

namespace ostra {

// Keys out a green screen in four passes: YUV to RGB, cutout, erosion, edge smoothing onto the
// surface with blending.
class OpenGLFboRender : public OpenGLRender {
 public:
  static const char* TAG;

  OpenGLFboRender();
  ~OpenGLFboRender() override;

  int Create(bool enable_blend, bool create_texture, bool green_bg) override;
  void DrawFrame() override;
  // Makes sure the three frame buffers exist at the kept frame's size.
  bool CreateFrameBuffer();

 protected:
  void AbandonGLObjects() override;
  const char* Tag() const override { return TAG; }

  // The same for a size the caller read under mutex_ (the draw's one size).
  bool CreateFrameBuffer(int32_t width, int32_t height);
  // What pass 1 reads of the frame the draw took, and at which size the passes run.
  Picture PassOnePicture(Picture picture) const;

  int32_t fbo_width_ = 0;
  int32_t fbo_height_ = 0;
  std::unique_ptr<GLProgram> yuv_program_;
  std::unique_ptr<GLVertexBuffer> yuv_vertex_buffer_;
  std::unique_ptr<GLFrameBuffer> yuv_frame_buffer_;
  std::unique_ptr<GLProgram> cutout_program_;
  std::unique_ptr<GLVertexBuffer> cutout_vertex_buffer_;
  std::unique_ptr<GLFrameBuffer> cutout_frame_buffer_;
  std::unique_ptr<GLProgram> erosion_program_;
  std::unique_ptr<GLVertexBuffer> erosion_vertex_buffer_;
  std::unique_ptr<GLFrameBuffer> erosion_frame_buffer_;
};

}  // namespace ostra

#endif  // OSTRA_RENDER_OPENGL_FBO_RENDERER_H_
