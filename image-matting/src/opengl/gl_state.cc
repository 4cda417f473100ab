#include "image-matting/src/opengl/gl_state.h"

#include "image-matting/src/opengl/gl_types.h"

namespace ostra {

namespace {

// GL may hold one flag per kind of error; a handful of reads empties it on any driver.
constexpr int kMaxPendingErrors = 8;

GLboolean IsEnabled(GLenum cap) { return glIsEnabled(cap); }

// A name the renderer deleted meanwhile (an app that had bound the renderer's own texture, say)
// is bound again as 0: binding a free name would make a new, empty object under it.
GLuint Live(GLint name, GLboolean (*is)(GLuint)) {
  return name != 0 && is(static_cast<GLuint>(name)) == GL_TRUE ? static_cast<GLuint>(name) : 0;
}

void SetEnabled(GLenum cap, GLboolean enabled) {
  if (enabled == GL_TRUE) {
    glEnable(cap);
  } else {
    glDisable(cap);
  }
}

}  // namespace

GLStateGuard::GLStateGuard(const char* where) {
  for (int i = 0; i < kMaxPendingErrors; ++i) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) break;
    OSTRA_LOG(kLogWarning, "OpenGL", "GL error pending before the renderer's %s, not its own: %s",
              where, glEnumName(error));
  }

  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_framebuffer_);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer_);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array_);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer_);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element_buffer_);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture_);
  for (int i = kUnits - 1; i >= 0; --i) {
    // Ends on unit 0, where the renderers' own binds start.
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_[i]);
    glGetIntegerv(GL_SAMPLER_BINDING, &samplers_[i]);
    // A sampler object would override the filters and wrapping of the renderer's textures.
    if (samplers_[i] != 0) glBindSampler(static_cast<GLuint>(i), 0);
  }

  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer_);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_alignment_);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpack_row_length_);
  glGetIntegerv(GL_UNPACK_SKIP_ROWS, &unpack_skip_rows_);
  glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &unpack_skip_pixels_);
  // Uploads and frame-buffer storage read client memory (or nothing), never an app's buffer.
  if (unpack_buffer_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  if (unpack_alignment_ != 1) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (unpack_row_length_ != 0) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (unpack_skip_rows_ != 0) glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  if (unpack_skip_pixels_ != 0) glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);

  blend_ = IsEnabled(GL_BLEND);
  scissor_ = IsEnabled(GL_SCISSOR_TEST);
  depth_ = IsEnabled(GL_DEPTH_TEST);
  stencil_ = IsEnabled(GL_STENCIL_TEST);
  cull_ = IsEnabled(GL_CULL_FACE);
  discard_ = IsEnabled(GL_RASTERIZER_DISCARD);
  if (scissor_ == GL_TRUE) glDisable(GL_SCISSOR_TEST);
  if (depth_ == GL_TRUE) glDisable(GL_DEPTH_TEST);
  if (stencil_ == GL_TRUE) glDisable(GL_STENCIL_TEST);
  if (cull_ == GL_TRUE) glDisable(GL_CULL_FACE);
  if (discard_ == GL_TRUE) glDisable(GL_RASTERIZER_DISCARD);

  glGetBooleanv(GL_COLOR_WRITEMASK, color_mask_);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glGetIntegerv(GL_BLEND_SRC_RGB, &blend_src_rgb_);
  glGetIntegerv(GL_BLEND_DST_RGB, &blend_dst_rgb_);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_src_alpha_);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_dst_alpha_);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &blend_equation_rgb_);
  glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blend_equation_alpha_);
  glBlendEquation(GL_FUNC_ADD);
  glGetIntegerv(GL_VIEWPORT, viewport_);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_color_);
}

GLStateGuard::~GLStateGuard() {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Live(draw_framebuffer_, glIsFramebuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, Live(read_framebuffer_, glIsFramebuffer));
  glUseProgram(Live(program_, glIsProgram));
  glBindVertexArray(Live(vertex_array_, glIsVertexArray));
  // The element buffer belongs to the vertex array just bound again; it was read under it.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Live(element_buffer_, glIsBuffer));
  glBindBuffer(GL_ARRAY_BUFFER, Live(array_buffer_, glIsBuffer));
  for (int i = 0; i < kUnits; ++i) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    glBindTexture(GL_TEXTURE_2D, Live(textures_[i], glIsTexture));
    if (samplers_[i] != 0) glBindSampler(static_cast<GLuint>(i), Live(samplers_[i], glIsSampler));
  }
  glActiveTexture(static_cast<GLenum>(active_texture_));

  if (unpack_buffer_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, Live(unpack_buffer_, glIsBuffer));
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment_);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack_row_length_);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, unpack_skip_rows_);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, unpack_skip_pixels_);

  SetEnabled(GL_BLEND, blend_);
  SetEnabled(GL_SCISSOR_TEST, scissor_);
  SetEnabled(GL_DEPTH_TEST, depth_);
  SetEnabled(GL_STENCIL_TEST, stencil_);
  SetEnabled(GL_CULL_FACE, cull_);
  SetEnabled(GL_RASTERIZER_DISCARD, discard_);
  glColorMask(color_mask_[0], color_mask_[1], color_mask_[2], color_mask_[3]);
  glBlendFuncSeparate(static_cast<GLenum>(blend_src_rgb_), static_cast<GLenum>(blend_dst_rgb_),
                      static_cast<GLenum>(blend_src_alpha_), static_cast<GLenum>(blend_dst_alpha_));
  glBlendEquationSeparate(static_cast<GLenum>(blend_equation_rgb_),
                          static_cast<GLenum>(blend_equation_alpha_));
  glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  glClearColor(clear_color_[0], clear_color_[1], clear_color_[2], clear_color_[3]);
}

}  // namespace ostra
