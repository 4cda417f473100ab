#ifndef OSTRA_OPENGL_GL_FRAME_BUFFER_H_
#define OSTRA_OPENGL_GL_FRAME_BUFFER_H_

#include <memory>

#include "image-matting/src/opengl/gl_name.h"
#include "image-matting/src/opengl/gl_texture.h"

namespace ostra {

// One frame buffer object with a single RGBA colour texture.
class GLFrameBuffer {
 public:
  GLFrameBuffer() = default;
  ~GLFrameBuffer();
  GLFrameBuffer(const GLFrameBuffer&) = delete;
  GLFrameBuffer& operator=(const GLFrameBuffer&) = delete;

  bool CreateFrameBuffer(int width, int height);
  // A pass target for frame buffers of the renderer's own (GLPassFramebuffer, one per context):
  // `format` storage (RGBA8, or a colour-renderable integer format with GL_NEAREST) of
  // `width` x `height`, clamped, with `filter`; empty when GL refuses it.
  // Binds GL_TEXTURE_2D on the active unit, and leaves 0 bound there.
  static GLTextureName MakeTarget(GLenum filter, int width, int height, GLenum format = GL_RGBA8);
  void Bind() const;
  static void Unbind();
  GLTexture* GetFboTexture() { return fbo_texture_.get(); }
  void BindFboTexture();
  unsigned GetFbo() const { return fbo_.get(); }

 private:
  GLFramebufferName fbo_;
  std::unique_ptr<GLTexture> fbo_texture_;
};

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_FRAME_BUFFER_H_
