#ifndef OSTRA_OPENGL_GL_STATE_H_
#define OSTRA_OPENGL_GL_STATE_H_

#include <GLES3/gl3.h>

namespace ostra {

// The renderers draw on the app's context, between the app's own draws. One guard lives for
// each Create and each draw: on entry it saves the app's state that the renderer touches and
// sets the state every pass relies on; on exit it puts the app's state back.
//
// Set on entry: scissor, depth, stencil test, face culling and rasterizer discard off; all
// colour channels written; blend equation GL_FUNC_ADD; no sampler object on units 0..2;
// unpack from client memory with alignment 1 and no row length or skips. Blend enable and
// function, frame buffer, viewport and clear colour are the renderer's to set per pass.
//
// Restored on exit: the draw and read frame buffers, vertex array, array and element buffers,
// program, active unit, the 2D texture and sampler on units 0..2, every enable above and
// blend, the blend function and equation, colour mask, viewport, clear colour and the unpack
// state.
//
// An error the app left pending is not the renderer's: it is logged once here and cleared, so
// that the renderer's own checks report only the renderer's errors.
class GLStateGuard {
 public:
  static constexpr int kUnits = 3;

  // `where` names the caller in the pending-error line ("draw", "create").
  explicit GLStateGuard(const char* where);
  ~GLStateGuard();
  GLStateGuard(const GLStateGuard&) = delete;
  GLStateGuard& operator=(const GLStateGuard&) = delete;

  // The frame buffer the app had bound for drawing on entry: the video's target.
  GLuint draw_framebuffer() const { return static_cast<GLuint>(draw_framebuffer_); }

 private:
  GLint draw_framebuffer_ = 0;
  GLint read_framebuffer_ = 0;
  GLint vertex_array_ = 0;
  GLint array_buffer_ = 0;
  GLint element_buffer_ = 0;
  GLint program_ = 0;
  GLint active_texture_ = GL_TEXTURE0;
  GLint textures_[kUnits] = {};
  GLint samplers_[kUnits] = {};
  GLint unpack_buffer_ = 0;
  GLint unpack_alignment_ = 4;
  GLint unpack_row_length_ = 0;
  GLint unpack_skip_rows_ = 0;
  GLint unpack_skip_pixels_ = 0;
  GLboolean blend_ = GL_FALSE;
  GLboolean scissor_ = GL_FALSE;
  GLboolean depth_ = GL_FALSE;
  GLboolean stencil_ = GL_FALSE;
  GLboolean cull_ = GL_FALSE;
  GLboolean discard_ = GL_FALSE;
  GLboolean color_mask_[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  GLint blend_src_rgb_ = GL_ONE;
  GLint blend_dst_rgb_ = GL_ZERO;
  GLint blend_src_alpha_ = GL_ONE;
  GLint blend_dst_alpha_ = GL_ZERO;
  GLint blend_equation_rgb_ = GL_FUNC_ADD;
  GLint blend_equation_alpha_ = GL_FUNC_ADD;
  GLint viewport_[4] = {};
  GLfloat clear_color_[4] = {};
};

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_STATE_H_
