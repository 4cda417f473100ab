#include "image-matting/src/opengl/gl_state.h"

#include <GLES2/gl2ext.h>

#include <array>

#include "image-matting/src/opengl/gl_name.h"
#include "image-matting/src/opengl/gl_types.h"
#include "log/ostra_log.h"

namespace ostra {

namespace {

// GL may hold one flag per kind of error; a handful of reads empties it on any driver.
constexpr int kMaxPendingErrors = 8;

void SetEnabled(GLenum cap, GLboolean enabled) {
  if (enabled == GL_TRUE) {
    glEnable(cap);
  } else {
    glDisable(cap);
  }
}

GLint GetInt(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

// The one cached setter: makes the call only when GL holds another value, and records it.
template <typename T, typename Set>
void Update(T* held, const T& wanted, Set set) {
  if (*held == wanted) return;
  set();
  *held = wanted;
}

}  // namespace

GLStateGuard::GLStateGuard(bool draw, int units, Target target)
    : draw_(draw),
      units_(units < (draw ? kMaxUnits : kUnits) ? units : (draw ? kMaxUnits : kUnits)),
      deletions_(GLDeletions()),
      target_saved_(!draw || target == Target::kRebound) {
  const char* where = draw ? "draw" : "create";
  for (int i = 0; i < kMaxPendingErrors; ++i) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) break;
    OSTRA_LOG(kLogWarning, "OpenGL", "GL error pending before the renderer's %s, not its own: %s",
              where, glEnumName(error));
  }
  PauseFeedback();
  SaveCommon();
  if (draw_) SaveCoverage();
  if (!draw_) {
    // Create makes its calls through the owner classes, which bind what they build; it also
    // reads the read frame buffer and the element buffer, and may upload.
    saved_.read_framebuffer = GetInt(GL_READ_FRAMEBUFFER_BINDING);
    saved_.array_buffer = GetInt(GL_ARRAY_BUFFER_BINDING);
    array_buffer_saved_ = true;
    saved_.element_buffer = GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, saved_.clear_color);
    current_ = saved_;
    PrepareUpload(/*any_alignment=*/false);
  }
}

void GLStateGuard::SaveCommon() {
  State& s = saved_;
  if (target_saved_) s.draw_framebuffer = GetInt(GL_DRAW_FRAMEBUFFER_BINDING);
  s.vertex_array = GetInt(GL_VERTEX_ARRAY_BINDING);
  s.program = GetInt(GL_CURRENT_PROGRAM);
  s.active_texture = GetInt(GL_ACTIVE_TEXTURE);
  // A draw saves a unit when it first binds there (SaveUnit); Create saves them all.
  if (!draw_) {
    for (int i = kUnits - 1; i >= 0; --i) {
      // Ends on unit 0, where the renderers' own binds start.
      glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
      s.textures[i] = GetInt(GL_TEXTURE_BINDING_2D);
      s.samplers[i] = GetInt(GL_SAMPLER_BINDING);
      if (s.samplers[i] != 0) glBindSampler(static_cast<GLuint>(i), 0);
    }
  }

  s.blend = glIsEnabled(GL_BLEND);
  s.scissor = glIsEnabled(GL_SCISSOR_TEST);
  s.depth = glIsEnabled(GL_DEPTH_TEST);
  s.stencil = glIsEnabled(GL_STENCIL_TEST);
  s.cull = glIsEnabled(GL_CULL_FACE);
  s.discard = glIsEnabled(GL_RASTERIZER_DISCARD);
  if (s.scissor == GL_TRUE) glDisable(GL_SCISSOR_TEST);
  if (s.depth == GL_TRUE) glDisable(GL_DEPTH_TEST);
  if (s.stencil == GL_TRUE) glDisable(GL_STENCIL_TEST);
  if (s.cull == GL_TRUE) glDisable(GL_CULL_FACE);
  if (s.discard == GL_TRUE) glDisable(GL_RASTERIZER_DISCARD);

  glGetBooleanv(GL_COLOR_WRITEMASK, s.color_mask);
  if (s.color_mask[0] != GL_TRUE || s.color_mask[1] != GL_TRUE || s.color_mask[2] != GL_TRUE ||
      s.color_mask[3] != GL_TRUE) {
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
  s.blend_src_rgb = GetInt(GL_BLEND_SRC_RGB);
  s.blend_dst_rgb = GetInt(GL_BLEND_DST_RGB);
  s.blend_src_alpha = GetInt(GL_BLEND_SRC_ALPHA);
  s.blend_dst_alpha = GetInt(GL_BLEND_DST_ALPHA);
  s.blend_equation_rgb = GetInt(GL_BLEND_EQUATION_RGB);
  s.blend_equation_alpha = GetInt(GL_BLEND_EQUATION_ALPHA);
  if (s.blend_equation_rgb != GL_FUNC_ADD || s.blend_equation_alpha != GL_FUNC_ADD) {
    glBlendEquation(GL_FUNC_ADD);
  }
  glGetIntegerv(GL_VIEWPORT, s.viewport.data());

  current_ = s;
  if (!draw_) {
    current_.active_texture = GL_TEXTURE0;
    for (int i = 0; i < kUnits; ++i) current_.samplers[i] = 0;
  }
}

void GLStateGuard::SaveUnit(int unit) {
  if (unit_saved_[unit]) return;
  unit_saved_[unit] = true;
  ActiveUnit(unit);
  State& s = saved_;
  s.textures[unit] = GetInt(GL_TEXTURE_BINDING_2D);
  s.samplers[unit] = GetInt(GL_SAMPLER_BINDING);
  current_.textures[unit] = s.textures[unit];
  // A sampler object would override the filters and wrapping of the renderer's textures.
  if (s.samplers[unit] != 0) glBindSampler(static_cast<GLuint>(unit), 0);
  current_.samplers[unit] = 0;
}

void GLStateGuard::PauseFeedback() {
  GLboolean active = GL_FALSE;
  glGetBooleanv(GL_TRANSFORM_FEEDBACK_ACTIVE, &active);
  if (active != GL_TRUE) return;
  GLboolean paused = GL_FALSE;
  glGetBooleanv(GL_TRANSFORM_FEEDBACK_PAUSED, &paused);
  if (paused == GL_TRUE) return;
  glPauseTransformFeedback();
  saved_.feedback_paused = true;
}

void GLStateGuard::ResumeFeedback() const {
  if (saved_.feedback_paused) glResumeTransformFeedback();
}

void GLStateGuard::SaveCoverage() {
  // On a target without samples the coverage states change nothing: two queries saved.
  State& s = saved_;
  s.sample_buffers = GetInt(GL_SAMPLE_BUFFERS);
  if (s.sample_buffers <= 0) return;
  s.sample_coverage = glIsEnabled(GL_SAMPLE_COVERAGE);
  s.alpha_to_coverage = glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE);
  if (s.sample_coverage == GL_TRUE) glDisable(GL_SAMPLE_COVERAGE);
  if (s.alpha_to_coverage == GL_TRUE) glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
}

void GLStateGuard::RestoreCoverage() const {
  if (saved_.sample_coverage == GL_TRUE) glEnable(GL_SAMPLE_COVERAGE);
  if (saved_.alpha_to_coverage == GL_TRUE) glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
}

void GLStateGuard::PrepareUpload(bool any_alignment) {
  State& s = saved_;
  if (!alignment_saved_ && !any_alignment) {
    alignment_saved_ = true;
    s.unpack_alignment = GetInt(GL_UNPACK_ALIGNMENT);
    if (s.unpack_alignment != 1) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  }
  if (upload_prepared_) return;
  upload_prepared_ = true;
  s.unpack_buffer = GetInt(GL_PIXEL_UNPACK_BUFFER_BINDING);
  s.unpack_row_length = GetInt(GL_UNPACK_ROW_LENGTH);
  s.unpack_skip_rows = GetInt(GL_UNPACK_SKIP_ROWS);
  s.unpack_skip_pixels = GetInt(GL_UNPACK_SKIP_PIXELS);
  // Uploads and frame-buffer storage read client memory (or nothing), never an app's buffer.
  if (s.unpack_buffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  if (s.unpack_row_length != 0) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (s.unpack_skip_rows != 0) glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  if (s.unpack_skip_pixels != 0) glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
}

GLuint GLStateGuard::Live(GLint name, GLboolean (*is)(GLuint)) const {
  if (name == 0) return 0;
  // Nothing deleted on this thread since the guard saved the name: it is still what it was.
  if (GLDeletions() == deletions_) return static_cast<GLuint>(name);
  return is(static_cast<GLuint>(name)) == GL_TRUE ? static_cast<GLuint>(name) : 0;
}

void GLStateGuard::ActiveUnit(int unit) {
  const GLint wanted = static_cast<GLint>(GL_TEXTURE0) + unit;
  Update(&current_.active_texture, wanted,
         [wanted] { glActiveTexture(static_cast<GLenum>(wanted)); });
}

void GLStateGuard::UseProgram(GLuint program) {
  Update(&current_.program, static_cast<GLint>(program), [program] { glUseProgram(program); });
}

void GLStateGuard::BindVertexArray(GLuint vertex_array) {
  Update(&current_.vertex_array, static_cast<GLint>(vertex_array),
         [vertex_array] { glBindVertexArray(vertex_array); });
}

void GLStateGuard::BindArrayBuffer(GLuint buffer) {
  if (!array_buffer_saved_) {
    array_buffer_saved_ = true;
    saved_.array_buffer = GetInt(GL_ARRAY_BUFFER_BINDING);
    current_.array_buffer = saved_.array_buffer;
  }
  Update(&current_.array_buffer, static_cast<GLint>(buffer),
         [buffer] { glBindBuffer(GL_ARRAY_BUFFER, buffer); });
}

void GLStateGuard::BindDrawFramebuffer(GLuint framebuffer) {
  Update(&current_.draw_framebuffer, static_cast<GLint>(framebuffer),
         [framebuffer] { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer); });
}

void GLStateGuard::BindTexture(int unit, GLenum target, GLuint texture) {
  if (unit < 0 || unit >= units_) return;
  if (draw_) SaveUnit(unit);
  GLint* held = &current_.textures[unit];
  if (target == GL_TEXTURE_EXTERNAL_OES) {
    if (!external_) {
      // The query needs the extension, which only such a draw has.
      external_ = true;
      for (int i = units_ - 1; i >= 0; --i) {
        ActiveUnit(i);
        saved_.external_textures[i] = GetInt(GL_TEXTURE_BINDING_EXTERNAL_OES);
        current_.external_textures[i] = saved_.external_textures[i];
      }
    }
    held = &current_.external_textures[unit];
  }
  Update(held, static_cast<GLint>(texture), [this, unit, target, texture] {
    ActiveUnit(unit);
    glBindTexture(target, texture);
  });
}

void GLStateGuard::TexturesChanged() {
  if (draw_) {
    for (int i = 0; i < units_; ++i) SaveUnit(i);
  }
  current_.active_texture = -1;
  for (int i = 0; i < units_; ++i) current_.textures[i] = -1;
}

void GLStateGuard::BindSampler(int unit, GLuint sampler) {
  if (unit < 0 || unit >= units_) return;
  if (draw_) SaveUnit(unit);
  Update(&current_.samplers[unit], static_cast<GLint>(sampler),
         [unit, sampler] { glBindSampler(static_cast<GLuint>(unit), sampler); });
}

void GLStateGuard::SetBlend(bool enabled) {
  const GLboolean wanted = enabled ? GL_TRUE : GL_FALSE;
  Update(&current_.blend, wanted, [wanted] { SetEnabled(GL_BLEND, wanted); });
}

void GLStateGuard::BlendFunc(GLenum src, GLenum dst) {
  State& c = current_;
  const std::array<GLint, 4> wanted = {static_cast<GLint>(src), static_cast<GLint>(dst),
                                       static_cast<GLint>(src), static_cast<GLint>(dst)};
  std::array<GLint, 4> held = {c.blend_src_rgb, c.blend_dst_rgb, c.blend_src_alpha,
                               c.blend_dst_alpha};
  Update(&held, wanted, [src, dst] { glBlendFunc(src, dst); });
  c.blend_src_rgb = held[0];
  c.blend_dst_rgb = held[1];
  c.blend_src_alpha = held[2];
  c.blend_dst_alpha = held[3];
}

void GLStateGuard::Viewport(GLint x, GLint y, GLint width, GLint height) {
  const std::array<GLint, 4> wanted = {x, y, width, height};
  Update(&current_.viewport, wanted,
         [&wanted] { glViewport(wanted[0], wanted[1], wanted[2], wanted[3]); });
}

GLStateGuard::~GLStateGuard() {
  if (draw_) {
    RestoreDraw();
    RestoreCoverage();
  } else {
    RestoreCreate();
  }
  ResumeFeedback();
}

void GLStateGuard::RestoreCreate() {
  const State& s = saved_;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Live(s.draw_framebuffer, glIsFramebuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, Live(s.read_framebuffer, glIsFramebuffer));
  glUseProgram(Live(s.program, glIsProgram));
  glBindVertexArray(Live(s.vertex_array, glIsVertexArray));
  // The element buffer belongs to the vertex array just bound again; it was read under it.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Live(s.element_buffer, glIsBuffer));
  glBindBuffer(GL_ARRAY_BUFFER, Live(s.array_buffer, glIsBuffer));
  for (int i = 0; i < kUnits; ++i) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    glBindTexture(GL_TEXTURE_2D, Live(s.textures[i], glIsTexture));
    if (s.samplers[i] != 0) glBindSampler(static_cast<GLuint>(i), Live(s.samplers[i], glIsSampler));
  }
  glActiveTexture(static_cast<GLenum>(s.active_texture));

  if (s.unpack_buffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, Live(s.unpack_buffer, glIsBuffer));
  glPixelStorei(GL_UNPACK_ALIGNMENT, s.unpack_alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, s.unpack_row_length);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, s.unpack_skip_rows);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, s.unpack_skip_pixels);

  SetEnabled(GL_BLEND, s.blend);
  SetEnabled(GL_SCISSOR_TEST, s.scissor);
  SetEnabled(GL_DEPTH_TEST, s.depth);
  SetEnabled(GL_STENCIL_TEST, s.stencil);
  SetEnabled(GL_CULL_FACE, s.cull);
  SetEnabled(GL_RASTERIZER_DISCARD, s.discard);
  glColorMask(s.color_mask[0], s.color_mask[1], s.color_mask[2], s.color_mask[3]);
  glBlendFuncSeparate(static_cast<GLenum>(s.blend_src_rgb), static_cast<GLenum>(s.blend_dst_rgb),
                      static_cast<GLenum>(s.blend_src_alpha),
                      static_cast<GLenum>(s.blend_dst_alpha));
  glBlendEquationSeparate(static_cast<GLenum>(s.blend_equation_rgb),
                          static_cast<GLenum>(s.blend_equation_alpha));
  glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
  glClearColor(s.clear_color[0], s.clear_color[1], s.clear_color[2], s.clear_color[3]);
}

void GLStateGuard::RestoreUnits() {
  const State& s = saved_;
  const State& c = current_;
  // From the last unit down: the app's active unit is most often unit 0.
  for (int i = units_ - 1; i >= 0; --i) {
    if (unit_saved_[i] && c.textures[i] != s.textures[i]) {
      ActiveUnit(i);
      glBindTexture(GL_TEXTURE_2D, Live(s.textures[i], glIsTexture));
    }
    if (external_ && c.external_textures[i] != s.external_textures[i]) {
      ActiveUnit(i);
      glBindTexture(GL_TEXTURE_EXTERNAL_OES, Live(s.external_textures[i], glIsTexture));
    }
    if (unit_saved_[i] && c.samplers[i] != s.samplers[i]) {
      glBindSampler(static_cast<GLuint>(i), Live(s.samplers[i], glIsSampler));
    }
  }
  if (c.active_texture != s.active_texture) glActiveTexture(static_cast<GLenum>(s.active_texture));
}

void GLStateGuard::RestoreUnpack() const {
  const State& s = saved_;
  if (s.unpack_buffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, Live(s.unpack_buffer, glIsBuffer));
  if (alignment_saved_ && s.unpack_alignment != 1) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, s.unpack_alignment);
  }
  if (s.unpack_row_length != 0) glPixelStorei(GL_UNPACK_ROW_LENGTH, s.unpack_row_length);
  if (s.unpack_skip_rows != 0) glPixelStorei(GL_UNPACK_SKIP_ROWS, s.unpack_skip_rows);
  if (s.unpack_skip_pixels != 0) glPixelStorei(GL_UNPACK_SKIP_PIXELS, s.unpack_skip_pixels);
}

void GLStateGuard::RestoreDraw() {
  const State& s = saved_;
  State& c = current_;
  if (target_saved_ && c.draw_framebuffer != s.draw_framebuffer) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Live(s.draw_framebuffer, glIsFramebuffer));
  }
  if (c.program != s.program) glUseProgram(Live(s.program, glIsProgram));
  if (c.vertex_array != s.vertex_array) glBindVertexArray(Live(s.vertex_array, glIsVertexArray));
  if (array_buffer_saved_ && c.array_buffer != s.array_buffer) {
    glBindBuffer(GL_ARRAY_BUFFER, Live(s.array_buffer, glIsBuffer));
  }
  RestoreUnits();
  if (upload_prepared_) RestoreUnpack();

  if (c.blend != s.blend) SetEnabled(GL_BLEND, s.blend);
  if (s.scissor == GL_TRUE) glEnable(GL_SCISSOR_TEST);
  if (s.depth == GL_TRUE) glEnable(GL_DEPTH_TEST);
  if (s.stencil == GL_TRUE) glEnable(GL_STENCIL_TEST);
  if (s.cull == GL_TRUE) glEnable(GL_CULL_FACE);
  if (s.discard == GL_TRUE) glEnable(GL_RASTERIZER_DISCARD);
  if (s.color_mask[0] != GL_TRUE || s.color_mask[1] != GL_TRUE || s.color_mask[2] != GL_TRUE ||
      s.color_mask[3] != GL_TRUE) {
    glColorMask(s.color_mask[0], s.color_mask[1], s.color_mask[2], s.color_mask[3]);
  }
  if (c.blend_src_rgb != s.blend_src_rgb || c.blend_dst_rgb != s.blend_dst_rgb ||
      c.blend_src_alpha != s.blend_src_alpha || c.blend_dst_alpha != s.blend_dst_alpha) {
    glBlendFuncSeparate(static_cast<GLenum>(s.blend_src_rgb), static_cast<GLenum>(s.blend_dst_rgb),
                        static_cast<GLenum>(s.blend_src_alpha),
                        static_cast<GLenum>(s.blend_dst_alpha));
  }
  if (s.blend_equation_rgb != GL_FUNC_ADD || s.blend_equation_alpha != GL_FUNC_ADD) {
    glBlendEquationSeparate(static_cast<GLenum>(s.blend_equation_rgb),
                            static_cast<GLenum>(s.blend_equation_alpha));
  }
  if (c.viewport != s.viewport)
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
}

}  // namespace ostra
