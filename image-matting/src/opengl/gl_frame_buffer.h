#ifndef OSTRA_OPENGL_GL_FRAME_BUFFER_H_
#define OSTRA_OPENGL_GL_FRAME_BUFFER_H_

#include <array>
#include <memory>

#include "image-matting/src/opengl/gl_name.h"
#include "image-matting/src/opengl/gl_state.h"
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

// A frame buffer of one context, which off-screen passes draw into, with what it has attached.
// Frame buffers are not shared between contexts (phone drivers keep them per context), so each
// context's slot holds its own.
class GLPassFramebuffer {
 public:
  static constexpr int kMaxAttachments = 4;

  // Binds it for drawing through `state`, made on first use.
  void Bind(GLStateGuard* state);
  // With it bound: `texture` becomes the target; its old texels need not be loaded.
  void Attach(GLuint texture);
  // With it bound: `count` textures on colour attachments 0.., drawn all at once. Their old
  // texels need not be loaded.
  void AttachAll(const GLuint* textures, int count);
  // With it bound: `texture` becomes the target; only the rectangle (x, y, width, height),
  // which the pass rewrites, need not be loaded.
  void AttachRegion(GLuint texture, GLint x, GLint y, GLsizei width, GLsizei height);
  // The textures attached may have been deleted and their names handed out again: the next
  // Attach attaches whatever it is given.
  void ForgetAttachments() { attached_ = {}; }
  GLuint name() const { return name_.get(); }
  // Forgets the name without deleting it.
  void Abandon() { name_.Abandon(); }

 private:
  // Attaches `count` textures from attachment 0 unless they are attached already.
  void AttachTextures(const GLuint* textures, int count);

  GLFramebufferName name_;
  std::array<GLuint, kMaxAttachments> attached_{};
  int attached_count_ = 1;
};

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_FRAME_BUFFER_H_
