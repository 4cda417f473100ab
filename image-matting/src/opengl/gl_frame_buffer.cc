/*
 * Makes frame buffers and the textures they draw into. GLFrameBuffer owns one frame buffer with
 * its RGBA texture, and its static makers hand out textures for frame buffers owned elsewhere.
 * GLPassFramebuffer remembers the texture it has attached, so a pass that keeps its target skips
 * the attach call. It also tells GL which old texels it may drop, and it must be bound for drawing
 * before any of its attach methods runs.
 */
#include "image-matting/src/opengl/gl_frame_buffer.h"

#include "image-matting/src/opengl/gl_check.h"
#include "log/ostra_log.h"

namespace ostra {

GLFrameBuffer::~GLFrameBuffer() {
  // The frame buffer goes before the texture attached to it; the members' own destructors would
  // run the other way round.
  fbo_.Reset();
  fbo_texture_.reset();
}

bool GLFrameBuffer::CreateFrameBuffer(int width, int height) {
  OSTRA_LOG(kLogInfo, "GLFrameBuffer", "create frame buffer, width=%d, height=%d", width, height);
  // Mesa's llvmpipe overruns its stack on glTexImage2D heights of about 2^25 instead of
  // reporting GL_INVALID_VALUE, so sizes above what GL can hold never reach it. Zero and
  // negative sizes are GL's to refuse: an incomplete frame buffer or GL_INVALID_VALUE.
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (width > max_size || height > max_size) {
    OSTRA_LOG(kLogError, "GLFrameBuffer", "frame buffer size not supported, width=%d, height=%d",
              width, height);
    return false;
  }
  // The old texture is released before the new one is made, so the two never take up memory
  // together.
  fbo_texture_.reset();
  fbo_texture_ = std::make_unique<GLTexture>(kVideoFormatRGBA);
  if (!fbo_texture_->CreateTexture()) {
    fbo_texture_.reset();
    return false;
  }
  const GLuint texture = fbo_texture_->GetId();

  fbo_.Make();
  OSTRA_GL_CHECK_RETURN();
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_.get());
  OSTRA_GL_CHECK_RETURN();
  glBindTexture(GL_TEXTURE_2D, texture);
  OSTRA_GL_CHECK_RETURN();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  OSTRA_GL_CHECK_RETURN();
  // An empty size has no storage to make: the status then finds the attachment incomplete.
  if (width != 0 && height != 0) {
    // The texture is already attached at this point; completeness is judged only by the status
    // check below, once the storage exists.
    StoreTarget(GL_RGBA8, width, height);
    OSTRA_GL_CHECK_RETURN();
  }
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    OSTRA_LOG(kLogError, "GLFrameBuffer", "Failed to create frame buffer object");
    return false;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  OSTRA_GL_CHECK_RETURN();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  OSTRA_GL_CHECK_RETURN();
  OSTRA_LOG(kLogInfo, "GLTexture", "fbo texture created, id=%d", static_cast<int>(texture));
  return true;
}

GLTextureName GLFrameBuffer::MakeTarget(GLenum filter, int width, int height, GLenum format) {
  GLTextureName texture;
  if (!texture.Make()) return texture;
  glBindTexture(GL_TEXTURE_2D, texture.get());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  StoreTarget(format, width, height);
  glBindTexture(GL_TEXTURE_2D, 0);
  // glGetError also reports an error left pending by earlier calls, so the error flags should be
  // empty on entry, or a good texture is dropped.
  if (glGetError() != GL_NO_ERROR) texture.Reset();
  return texture;
}

GLTextureName GLFrameBuffer::MakeLayers(int width, int height, int layers) {
  GLTextureName texture;
  if (!texture.Make()) return texture;
  GLint held = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &held);
  glBindTexture(GL_TEXTURE_2D_ARRAY, texture.get());
  // An integer texture is complete only with NEAREST filters; with linear ones sampling it gives
  // no defined texels.
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA32UI, width, height, layers);
  glBindTexture(GL_TEXTURE_2D_ARRAY, static_cast<GLuint>(held));
  if (glGetError() != GL_NO_ERROR) texture.Reset();
  return texture;
}

void GLFrameBuffer::StoreTarget(GLenum format, int width, int height) {
  // Immutable storage can be given to a texture once only: another size needs a new texture name.
  glTexStorage2D(GL_TEXTURE_2D, 1, format, width, height);
}

void GLFrameBuffer::Bind() const {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_.get());
  OSTRA_GL_CHECK();
}

void GLFrameBuffer::Unbind() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  OSTRA_GL_CHECK();
}

void GLFrameBuffer::BindFboTexture() {
  if (fbo_texture_ != nullptr) fbo_texture_->BindTexture();
}

namespace {

constexpr GLenum kColorAttachment = GL_COLOR_ATTACHMENT0;

}  // namespace

void GLPassFramebuffer::Bind(GLStateGuard* state) {
  if (!name_) {
    name_.Make();
    // A new frame buffer has nothing attached, so the remembered name must not make the next
    // attach look done.
    attached_ = 0;
  }
  state->BindDrawFramebuffer(name_.get());
}

void GLPassFramebuffer::AttachTexture(GLuint texture) {
  // Only the name is compared. After a texture is deleted GL may give its number to another, which
  // is why ForgetAttachments has to run first.
  if (attached_ == texture) return;
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, kColorAttachment, GL_TEXTURE_2D, texture, 0);
  attached_ = texture;
}

void GLPassFramebuffer::Attach(GLuint texture) {
  AttachTexture(texture);
  // The pass writes every texel: a tiled GPU need not load the old ones.
  glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &kColorAttachment);
}

void GLPassFramebuffer::AttachLayers(GLuint texture, int count) {
  static constexpr GLenum kAttachments[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                            GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
  constexpr int kMost = static_cast<int>(sizeof(kAttachments) / sizeof(kAttachments[0]));
  // With four attachments listed, kMost is 16 / 4 = 4, so a count of 6 is cut to 4 and the array
  // is not read past its end.
  if (count > kMost) count = kMost;
  // The count is not remembered: a repeated call with the same texture keeps the attachments of
  // the first, so its count should stay the same.
  if (attached_ != texture) {
    for (int layer = 0; layer < count; ++layer) {
      glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, kAttachments[layer], texture, 0, layer);
    }
    // Draw buffers are the frame buffer's own state: set with the attachments.
    glDrawBuffers(count, kAttachments);
    attached_ = texture;
  }
  // Repeated for every pass, also when the attachments are unchanged, since the texels of the last
  // pass are stale each time.
  glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, count, kAttachments);
}

void GLPassFramebuffer::AttachRegion(GLuint texture, GLint x, GLint y, GLsizei width,
                                     GLsizei height) {
  AttachTexture(texture);
  // Texels outside the rectangle keep their values: with x=10 and width=100, columns 10 to 109 may
  // be dropped and column 110 stays.
  glInvalidateSubFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &kColorAttachment, x, y, width, height);
}

}  // namespace ostra
