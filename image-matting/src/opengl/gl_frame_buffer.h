// The frame buffers and their targets: GLFrameBuffer (one frame buffer with its RGBA texture),
// MakeTarget (every target's texture), GLPassFramebuffer (the passes' frame buffer on one context).
#ifndef OSTRA_OPENGL_GL_FRAME_BUFFER_H_
#define OSTRA_OPENGL_GL_FRAME_BUFFER_H_

#include <memory>

#include "image-matting/src/opengl/gl_name.h"
#include "image-matting/src/opengl/gl_state.h"
#include "image-matting/src/opengl/gl_texture.h"

namespace ostra {

// One frame buffer object with a single RGBA colour texture, whose storage is a pass target's
// (StoreTarget): one immutable level.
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
  // A 2D array of `layers` RGBA32UI layers, NEAREST, clamped, for a frame buffer's attachments
  // (GLPassFramebuffer::AttachLayers); the binding of 2D arrays on the active unit is put back.
  static GLTextureName MakeLayers(int width, int height, int layers);
  void Bind() const;
  static void Unbind();
  GLTexture* GetFboTexture() { return fbo_texture_.get(); }
  void BindFboTexture();
  unsigned GetFbo() const { return fbo_.get(); }

 private:
  // The storage of every target: one immutable level of `format`, `width` x `height`, for the
  // texture bound to GL_TEXTURE_2D on the active unit.
  static void StoreTarget(GLenum format, int width, int height);

  GLFramebufferName fbo_;
  std::unique_ptr<GLTexture> fbo_texture_;
};

// A frame buffer of one context, which off-screen passes draw into, with what it has attached.
// Frame buffers are not shared between contexts (phone drivers keep them per context), so each
// context's slot holds its own.
class GLPassFramebuffer {
 public:
  // Binds it for drawing through `state`, made on first use.
  void Bind(GLStateGuard* state);
  // With it bound: `texture` becomes the target; its old texels need not be loaded.
  void Attach(GLuint texture);
  // With it bound: `texture` becomes the target; only the rectangle (x, y, width, height),
  // which the pass rewrites, need not be loaded.
  void AttachRegion(GLuint texture, GLint x, GLint y, GLsizei width, GLsizei height);
  // With it bound: layers 0 .. count-1 of the 2D array `texture` become colour attachments
  // 0 .. count-1 and its draw buffers, once for as long as it holds them; their old texels need
  // not be loaded.
  void AttachLayers(GLuint texture, int count);
  // The textures attached may have been deleted and their names handed out again: the next
  // Attach attaches whatever it is given.
  void ForgetAttachments() { attached_ = 0; }
  GLuint name() const { return name_.get(); }
  // Forgets the name without deleting it.
  void Abandon() { name_.Abandon(); }

 private:
  // Attaches `texture` to colour attachment 0 unless it is attached already.
  void AttachTexture(GLuint texture);

  GLFramebufferName name_;
  GLuint attached_ = 0;
};

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_FRAME_BUFFER_H_
