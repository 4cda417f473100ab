#ifndef OSTRA_OPENGL_GL_STATE_H_
#define OSTRA_OPENGL_GL_STATE_H_

#include <GLES3/gl3.h>

#include <array>
#include <cstdint>

namespace ostra {

// The renderers draw on the app's context, between the app's own draws. One guard lives for
// each Create and each draw: on entry it saves the app's state that the renderer touches and
// sets the state every pass relies on; on exit it puts the app's state back.
//
// Set on entry: scissor, depth, stencil test, face culling and rasterizer discard off; sample
// coverage, alpha to coverage, the sample mask and sample shading off on a multisampled
// target; the app's transform feedback paused (drawing or changing programs with it active
// raises an error); all colour channels written; blend equation GL_FUNC_ADD; no sampler object
// on the units the renderer reads. A draw's guard also makes the target's first draw buffer its
// only one (an app frame buffer drawing into several) and turns sRGB encoding off on an sRGB
// target where GL_EXT_sRGB_write_control offers it: the video's bytes are display-referred
// already, and an sRGB target stores what an RGBA8 one does. Uploads read client memory with
// alignment 1 and no row length or skips (set by PrepareUpload, or on entry for Create). Blend
// enable and function, frame buffer, viewport and bindings are the renderer's to set per pass,
// through the guard.
//
// A draw's state changes go through the guard, which knows what GL holds: a change to the
// value GL has already is not made, and on exit only what differs from the app's state is
// put back. Create makes its GL calls through the owner classes directly, so its guard puts
// everything back.
//
// An error the app left pending is not the renderer's: it is logged once here and cleared, so
// that the renderer's own checks report only the renderer's errors.
class GLStateGuard {
 public:
  static constexpr int kUnits = 3;
  // The most units a draw guard saves (the matting passes read four).
  static constexpr int kMaxUnits = 4;
  // The most draw buffers the guard reads and puts back (GL_DRAW_BUFFER0 to 15).
  static constexpr int kMaxDrawBuffers = 16;

  // What the context offers that the guard depends on, learnt once, from the first ES 3
  // context the library meets (one GPU and driver serve the process).
  struct Caps {
    int version = 30;  // major * 10 + minor
    bool srgb_write_control = false;
    int max_draw_buffers = 1;
    // ES 3.2's per-draw-buffer blend and mask calls were found: the guard sets draw buffer 0's.
    bool indexed = false;
  };
  static Caps ContextCaps();

  // Whether a draw binds frame buffers of its own, so that the app's must be put back.
  enum class Target { kKept, kRebound };

  // Create's guard: it saves and puts back everything it covers, whatever Create changes
  // through the owner classes.
  static GLStateGuard ForCreate() { return GLStateGuard(false, kUnits, Target::kRebound); }
  // A draw's guard: saves texture units below `units` (at most kMaxUnits), and the app's draw
  // frame buffer when `target` is kRebound; only what the draw changed is put back.
  static GLStateGuard ForDraw(int units, Target target) {
    return GLStateGuard(true, units, target);
  }
  ~GLStateGuard();
  GLStateGuard(const GLStateGuard&) = delete;
  GLStateGuard& operator=(const GLStateGuard&) = delete;

  // The frame buffer the app had bound for drawing on entry: the video's target.
  GLuint draw_framebuffer() const { return static_cast<GLuint>(saved_.draw_framebuffer); }

  // Draw guards: the state a pass needs, each call made only when GL holds another value
  // (Create's guard, which puts everything back, takes SetBlend too).
  void UseProgram(GLuint program);
  void BindVertexArray(GLuint vertex_array);
  void BindArrayBuffer(GLuint buffer);
  void BindDrawFramebuffer(GLuint framebuffer);
  void BindTexture(int unit, GLenum target, GLuint texture);
  void BindSampler(int unit, GLuint sampler);
  void SetBlend(bool enabled);
  void BlendFunc(GLenum src, GLenum dst);
  void Viewport(GLint x, GLint y, GLint width, GLint height);
  // GL calls about to be made behind the guard's back bind textures on the units and change
  // the active unit: every unit is saved now, the next binds are made whatever GL holds, and
  // every unit is put back on exit.
  void TexturesChanged();
  // Draw guards: the draw writes draw buffers 0 .. count-1 of a frame buffer of its own. Where
  // the context keeps a colour mask per draw buffer (ES 3.2), the app's masks of buffers
  // 1 .. count-1 are read once, set to every channel where they are not, and put back on exit;
  // elsewhere one mask serves them all, set on entry.
  void WriteDrawBuffers(int count);
  // Before the first upload of a draw: client memory, alignment 1, no row length or skips.
  // `any_alignment`: every row to upload starts a multiple of 8 bytes after the one before,
  // so whatever alignment the app set reads the same bytes and is left alone.
  void PrepareUpload(bool any_alignment = false);
  // Before reading pixels back into client memory (Create's calibration): no pack buffer, row
  // length or skips, the app's put back on exit. Rows of a multiple of 8 bytes read the same at
  // any pack alignment, which is left alone.
  void PrepareReadback();

 private:
  // The state the guard saves; `saved_` is the app's, `current_` what GL holds now.
  struct State {
    GLint draw_framebuffer = 0;
    GLint read_framebuffer = 0;
    GLint vertex_array = 0;
    GLint array_buffer = 0;
    GLint element_buffer = 0;
    GLint program = 0;
    GLint active_texture = GL_TEXTURE0;
    GLint textures[kMaxUnits] = {};
    GLint external_textures[kMaxUnits] = {};
    GLint array_textures[kMaxUnits] = {};  // 2D arrays, read on a unit's first array bind
    GLint samplers[kMaxUnits] = {};
    GLint unpack_buffer = 0;
    GLint unpack_alignment = 4;
    GLint unpack_row_length = 0;
    GLint unpack_skip_rows = 0;
    GLint unpack_skip_pixels = 0;
    GLint pack_buffer = 0;  // read by PrepareReadback only, as the three below
    GLint pack_row_length = 0;
    GLint pack_skip_rows = 0;
    GLint pack_skip_pixels = 0;
    GLboolean blend = GL_FALSE;
    GLboolean scissor = GL_FALSE;
    GLboolean depth = GL_FALSE;
    GLboolean stencil = GL_FALSE;
    GLboolean cull = GL_FALSE;
    GLboolean discard = GL_FALSE;
    // Multisample coverage, read only when the target has samples (it changes nothing else).
    GLint sample_buffers = 0;
    GLboolean sample_coverage = GL_FALSE;
    GLboolean alpha_to_coverage = GL_FALSE;
    GLboolean sample_mask = GL_FALSE;     // ES 3.1
    GLboolean sample_shading = GL_FALSE;  // ES 3.2
    // The target's draw buffers, read on an app frame buffer only; `draw_buffer_count` is
    // above 1 when the guard narrowed them to the first for the draw.
    GLint draw_buffers[kMaxDrawBuffers] = {};
    int draw_buffer_count = 0;
    // GL_FRAMEBUFFER_SRGB_EXT was on for an sRGB target: off for the draw.
    bool srgb_disabled = false;
    GLint copy_write_buffer = 0;  // Create's only: the rectangle's upload binds it
    // The app's transform feedback was active and not paused: paused for the renderer's calls.
    bool feedback_paused = false;
    GLboolean color_mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLint blend_src_rgb = GL_ONE;
    GLint blend_dst_rgb = GL_ZERO;
    GLint blend_src_alpha = GL_ONE;
    GLint blend_dst_alpha = GL_ZERO;
    GLint blend_equation_rgb = GL_FUNC_ADD;
    GLint blend_equation_alpha = GL_FUNC_ADD;
    std::array<GLint, 4> viewport{};
    GLfloat clear_color[4] = {};
  };

  GLStateGuard(bool draw, int units, Target target);

  void SaveCommon();
  // Pauses the app's transform feedback while it is active; the first of the guard's changes.
  void PauseFeedback();
  // The last of its restores: the app's program is current again.
  void ResumeFeedback() const;
  // Multisample coverage off while a draw guard lives, for a multisampled target.
  void SaveCoverage();
  void RestoreCoverage() const;
  // A draw's target: its draw buffers and sRGB encoding, each read only when the context has
  // them. Made while the app's draw frame buffer is bound; put back after it is bound again.
  void SaveTarget();
  void RestoreTarget() const;
  void RestoreCreate();
  void RestoreDraw();
  // RestoreDraw's texture units (bindings, samplers, the active unit) and unpack state.
  void RestoreUnits();
  void RestoreUnpack() const;
  void ActiveUnit(int unit);
  // A draw's first bind on `unit`: saves the app's texture and sampler there (the sampler
  // unbound: it would override the filters and wrapping of the renderer's textures).
  void SaveUnit(int unit);
  // Binds `name` again unless the renderer deleted names since the guard was made and `name`
  // is no longer one of its kind: binding a free name would make a new object under it.
  void RestoreReadback() const;
  GLuint Live(GLint name, GLboolean (*is)(GLuint)) const;

  // The app's colour masks of draw buffers 1 .. masks_saved_-1 (WriteDrawBuffers), and which
  // of them the guard set.
  static constexpr int kMaxWrittenBuffers = 8;
  GLint buffer_masks_[kMaxWrittenBuffers][4] = {};
  bool buffer_mask_set_[kMaxWrittenBuffers] = {};
  int masks_saved_ = 1;

  const Caps caps_;
  const bool draw_;
  const int units_;
  const uint64_t deletions_;
  // Saved on first use only: most draws never need them.
  bool external_ = false;
  bool upload_prepared_ = false;
  bool alignment_saved_ = false;
  bool readback_prepared_ = false;
  bool array_buffer_saved_ = false;
  const bool target_saved_;
  bool unit_saved_[kMaxUnits] = {};
  bool array_saved_[kMaxUnits] = {};
  State saved_;
  State current_;
};

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_STATE_H_
