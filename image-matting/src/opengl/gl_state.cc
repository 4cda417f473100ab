/*
 * Lets the library work inside an app's GL context and hands the app's state back afterwards. The
 * constructor records the state in saved_ and switches off what would disturb the renderer. The
 * setters then compare with current_ and call GL only for a change. State that many draws never
 * touch, such as texture units, array buffer, upload and read-back settings, is saved at first
 * use. The destructor restores a draw by its differences and a create in full. GL calls made
 * around the setters leave current_ out of date, which TexturesChanged allows for with textures.
 */
#include "image-matting/src/opengl/gl_state.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl32.h>
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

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
  // GL leaves the output alone when it refuses a query, so a refused one reads as 0.
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

// The one cached setter: makes the call only when GL holds another value, and records it.
template <typename T, typename Set>
void Update(T* held, const T& wanted, Set set) {
  // A held value of -1, as TexturesChanged stores, stands for unknown and matches no real name, so
  // the call goes through.
  if (*held == wanted) return;
  set();
  *held = wanted;
}

// ES 3.2 gives each draw buffer its own blend enable, function, equation and colour mask, and
// the ES 3.0 calls set every draw buffer's at once. The guard changes and puts back draw
// buffer 0's alone, the one the library draws into, with ES 3.2's indexed calls. The library
// imports ES 3.0 entry points only (a phone with ES 3.0 would not load it otherwise): on an ES
// 3.2 context these are looked up in the process, where the GLES library serves them. Older
// contexts have one state for all draw buffers, and the ES 3.0 calls are exact there.
struct IndexedCalls {
  PFNGLENABLEIPROC enable = nullptr;
  PFNGLDISABLEIPROC disable = nullptr;
  PFNGLBLENDFUNCSEPARATEIPROC func = nullptr;
  PFNGLBLENDEQUATIONIPROC equation = nullptr;
  PFNGLBLENDEQUATIONSEPARATEIPROC equation_separate = nullptr;
  PFNGLCOLORMASKIPROC mask = nullptr;

  // All six must be found. With one missing, the caller sets `indexed` to false and the ES 3.0
  // calls are used throughout, so the two kinds are never mixed.
  bool Find() {
    enable = reinterpret_cast<PFNGLENABLEIPROC>(dlsym(RTLD_DEFAULT, "glEnablei"));
    disable = reinterpret_cast<PFNGLDISABLEIPROC>(dlsym(RTLD_DEFAULT, "glDisablei"));
    func =
        reinterpret_cast<PFNGLBLENDFUNCSEPARATEIPROC>(dlsym(RTLD_DEFAULT, "glBlendFuncSeparatei"));
    equation = reinterpret_cast<PFNGLBLENDEQUATIONIPROC>(dlsym(RTLD_DEFAULT, "glBlendEquationi"));
    equation_separate = reinterpret_cast<PFNGLBLENDEQUATIONSEPARATEIPROC>(
        dlsym(RTLD_DEFAULT, "glBlendEquationSeparatei"));
    mask = reinterpret_cast<PFNGLCOLORMASKIPROC>(dlsym(RTLD_DEFAULT, "glColorMaski"));
    return enable != nullptr && disable != nullptr && func != nullptr && equation != nullptr &&
           equation_separate != nullptr && mask != nullptr;
  }
};

// Written once, before ContextCaps publishes caps whose `indexed` is true.
IndexedCalls g_indexed;

// Draw buffer 0's blend and mask: with the indexed calls where the context has them.
class DrawBufferZero {
 public:
  explicit DrawBufferZero(bool indexed) : indexed_(indexed) {}

  void Blend(GLboolean enabled) const {
    if (!indexed_) {
      SetEnabled(GL_BLEND, enabled);
    } else if (enabled == GL_TRUE) {
      g_indexed.enable(GL_BLEND, 0);
    } else {
      g_indexed.disable(GL_BLEND, 0);
    }
  }
  // The indexed form takes all four factors in any case. Without it, equal colour and alpha pairs
  // go through the shorter glBlendFunc and only unequal ones through the separate call.
  void Func(GLint src_rgb, GLint dst_rgb, GLint src_alpha, GLint dst_alpha) const {
    const auto sr = static_cast<GLenum>(src_rgb);
    const auto dr = static_cast<GLenum>(dst_rgb);
    const auto sa = static_cast<GLenum>(src_alpha);
    const auto da = static_cast<GLenum>(dst_alpha);
    if (indexed_) {
      g_indexed.func(0, sr, dr, sa, da);
    } else if (sr == sa && dr == da) {
      glBlendFunc(sr, dr);
    } else {
      glBlendFuncSeparate(sr, dr, sa, da);
    }
  }
  // An advanced equation (ES 3.2 and KHR_blend_equation_advanced: GL_MULTIPLY and the like) is
  // one for both parts, and only the single-equation calls take it; the separate ones refuse
  // it with GL_INVALID_ENUM.
  void Equation(GLint rgb, GLint alpha) const {
    const auto r = static_cast<GLenum>(rgb);
    const auto a = static_cast<GLenum>(alpha);
    // Saved equations come back through here as well, so an app's advanced equation, read as the
    // same value for both parts, takes the single call.
    if (rgb == alpha) {
      if (indexed_) {
        g_indexed.equation(0, r);
      } else {
        glBlendEquation(r);
      }
    } else if (indexed_) {
      g_indexed.equation_separate(0, r, a);
    } else {
      glBlendEquationSeparate(r, a);
    }
  }
  void Mask(const GLboolean mask[4]) const {
    if (indexed_) {
      g_indexed.mask(0, mask[0], mask[1], mask[2], mask[3]);
    } else {
      glColorMask(mask[0], mask[1], mask[2], mask[3]);
    }
  }

 private:
  const bool indexed_;
};

constexpr GLboolean kAllChannels[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};

bool HasExtension(const char* name) {
  const GLint count = GetInt(GL_NUM_EXTENSIONS);
  for (GLint i = 0; i < count; ++i) {
    const auto* extension =
        reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    // The whole name is compared, so an extension whose name merely begins with the wanted one
    // does not count.
    if (extension != nullptr && strcmp(extension, name) == 0) return true;
  }
  return false;
}

}  // namespace

GLStateGuard::Caps GLStateGuard::ContextCaps() {
  static std::atomic<bool> learnt{false};
  static std::mutex mutex;
  // One set of values serves the process, taken from the first ES 3 context that asks.
  static Caps caps;
  // The acquire pairs with the release store below: a thread that sees true also sees `caps` and
  // g_indexed completely written, without taking the mutex.
  if (learnt.load(std::memory_order_acquire)) return caps;
  const std::lock_guard<std::mutex> lock(mutex);
  // Another thread may have finished learning while this one waited for the mutex.
  if (learnt.load(std::memory_order_relaxed)) return caps;
  Caps found;
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0;
  int minor = 0;
  if (version == nullptr || sscanf(version, "OpenGL ES %d.%d", &major, &minor) != 2 || major < 3) {
    // No context, or one the renderers do not draw on: nothing learnt, nothing relied on.
    found.max_draw_buffers = 1;
    return found;
  }
  // Two digits in one number: "OpenGL ES 3.2" gives 3 * 10 + 2 = 32, which the later tests compare
  // with 31 and 32.
  found.version = major * 10 + minor;
  found.srgb_write_control = HasExtension("GL_EXT_sRGB_write_control");
  found.max_draw_buffers = GetInt(GL_MAX_DRAW_BUFFERS);
  // The lookup runs only from ES 3.2 on and under the mutex, so g_indexed has a single writer.
  found.indexed = found.version >= 32 && g_indexed.Find();
  caps = found;
  learnt.store(true, std::memory_order_release);
  return caps;
}

// `units_` is the request cut to the limit of the draw or create case, which bounds every loop and
// index over units. The deletion count is taken before any name is saved, so Live can notice later
// deletions. A create always saves the draw frame buffer; a draw saves it only when told the
// target will be rebound.
GLStateGuard::GLStateGuard(bool draw, int units, Target target)
    : caps_(ContextCaps()),
      draw_(draw),
      units_(units < (draw ? kMaxUnits : kUnits) ? units : (draw ? kMaxUnits : kUnits)),
      deletions_(GLDeletions()),
      target_saved_(!draw || target == Target::kRebound) {
  const char* where = draw ? "draw" : "create";
  // Errors left by the app are read out here, or the library's own checks would report them as its
  // failures. The bound ends the loop even if glGetError keeps returning an error.
  for (int i = 0; i < kMaxPendingErrors; ++i) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) break;
    OSTRA_LOG(kLogWarning, "OpenGL", "GL error pending before the renderer's %s, not its own: %s",
              where, glEnumName(error));
  }
  // Comes before any program change: GL refuses glUseProgram while transform feedback is active
  // and not paused.
  PauseFeedback();
  // SaveTarget below uses the draw frame buffer this reads, so it has to run first.
  SaveCommon();
  if (draw_) {
    SaveCoverage();
    SaveTarget();
  }
  if (!draw_) {
    // Create makes its calls through the owner classes, which bind what they build; it also
    // reads the read frame buffer and the element buffer, and may upload.
    saved_.read_framebuffer = GetInt(GL_READ_FRAMEBUFFER_BINDING);
    saved_.array_buffer = GetInt(GL_ARRAY_BUFFER_BINDING);
    array_buffer_saved_ = true;
    saved_.element_buffer = GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, saved_.clear_color);
    // The rectangle's upload binds its buffer to the copy-write target.
    saved_.copy_write_buffer = GetInt(GL_COPY_WRITE_BUFFER_BINDING);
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
  // Only what was found on is switched off, and RestoreDraw switches on exactly the same set.
  if (s.scissor == GL_TRUE) glDisable(GL_SCISSOR_TEST);
  if (s.depth == GL_TRUE) glDisable(GL_DEPTH_TEST);
  if (s.stencil == GL_TRUE) glDisable(GL_STENCIL_TEST);
  if (s.cull == GL_TRUE) glDisable(GL_CULL_FACE);
  if (s.discard == GL_TRUE) glDisable(GL_RASTERIZER_DISCARD);

  glGetBooleanv(GL_COLOR_WRITEMASK, s.color_mask);
  // With an app mask of (1, 1, 1, 0) the renderer's alpha would be lost, so all four channels are
  // opened; saved_ keeps the 0 for the restore.
  if (s.color_mask[0] != GL_TRUE || s.color_mask[1] != GL_TRUE || s.color_mask[2] != GL_TRUE ||
      s.color_mask[3] != GL_TRUE) {
    DrawBufferZero(caps_.indexed).Mask(kAllChannels);
  }
  s.blend_src_rgb = GetInt(GL_BLEND_SRC_RGB);
  s.blend_dst_rgb = GetInt(GL_BLEND_DST_RGB);
  s.blend_src_alpha = GetInt(GL_BLEND_SRC_ALPHA);
  s.blend_dst_alpha = GetInt(GL_BLEND_DST_ALPHA);
  s.blend_equation_rgb = GetInt(GL_BLEND_EQUATION_RGB);
  s.blend_equation_alpha = GetInt(GL_BLEND_EQUATION_ALPHA);
  // No setter changes the equation, so it stays additive for the guard's whole life. Blend enable
  // and factors are left as found here, since SetBlend and BlendFunc track them.
  if (s.blend_equation_rgb != GL_FUNC_ADD || s.blend_equation_alpha != GL_FUNC_ADD) {
    DrawBufferZero(caps_.indexed).Equation(GL_FUNC_ADD, GL_FUNC_ADD);
  }
  glGetIntegerv(GL_VIEWPORT, s.viewport.data());

  // For the tests, mask and equation changed above, current_ still shows the values found and not
  // those now set. RestoreDraw therefore decides on these by saved_ alone.
  current_ = s;
  if (!draw_) {
    current_.active_texture = GL_TEXTURE0;
    for (int i = 0; i < kUnits; ++i) current_.samplers[i] = 0;
  }
}

void GLStateGuard::SaveUnit(int unit) {
  // Once per unit: a second save would record the library's own texture as the app's.
  if (unit_saved_[unit]) return;
  unit_saved_[unit] = true;
  // Both queries below answer for the active unit, so it has to be switched first.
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
  // Feedback the app paused itself is left alone and not recorded, so ResumeFeedback will not
  // resume it against the app's wish.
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
  // The answer is for the draw frame buffer bound now, so this has to run while the app's target
  // is still bound.
  s.sample_buffers = GetInt(GL_SAMPLE_BUFFERS);
  if (s.sample_buffers <= 0) return;
  s.sample_coverage = glIsEnabled(GL_SAMPLE_COVERAGE);
  s.alpha_to_coverage = glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE);
  if (s.sample_coverage == GL_TRUE) glDisable(GL_SAMPLE_COVERAGE);
  if (s.alpha_to_coverage == GL_TRUE) glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  // The sample mask switch exists from ES 3.1 and sample shading from ES 3.2; asking an older
  // context would raise GL_INVALID_ENUM.
  const int version = caps_.version;
  // The mask's value stays the app's: with the mask off it is not used.
  if (version >= 31) s.sample_mask = glIsEnabled(GL_SAMPLE_MASK);
  if (version >= 32) s.sample_shading = glIsEnabled(GL_SAMPLE_SHADING);
  if (s.sample_mask == GL_TRUE) glDisable(GL_SAMPLE_MASK);
  if (s.sample_shading == GL_TRUE) glDisable(GL_SAMPLE_SHADING);
}

void GLStateGuard::RestoreCoverage() const {
  if (saved_.sample_coverage == GL_TRUE) glEnable(GL_SAMPLE_COVERAGE);
  if (saved_.alpha_to_coverage == GL_TRUE) glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  if (saved_.sample_mask == GL_TRUE) glEnable(GL_SAMPLE_MASK);
  if (saved_.sample_shading == GL_TRUE) glEnable(GL_SAMPLE_SHADING);
}

void GLStateGuard::SaveTarget() {
  const Caps& caps = caps_;
  // With a single draw buffer and no sRGB switch there is nothing to change, and the queries are
  // spared.
  if (caps.max_draw_buffers <= 1 && !caps.srgb_write_control) return;
  State& s = saved_;
  // A guard that does not save the target still needs to know here whether the app draws to the
  // surface, which is frame buffer 0.
  const GLint framebuffer =
      target_saved_ ? s.draw_framebuffer : GetInt(GL_DRAW_FRAMEBUFFER_BINDING);
  // The surface has one draw buffer, its back buffer (or none).
  GLint first = GL_BACK;
  if (framebuffer != 0) {
    // An app frame buffer may draw into several; the programs write the first only, and GL
    // leaves the others undefined. The draw buffers are the frame buffer's: each is read, since
    // any of them may be named (buffer i is attachment i or none).
    const int count =
        caps.max_draw_buffers < kMaxDrawBuffers ? caps.max_draw_buffers : kMaxDrawBuffers;
    int used = 0;
    for (int i = 0; i < count; ++i) {
      s.draw_buffers[i] = GetInt(GL_DRAW_BUFFER0 + static_cast<GLenum>(i));
      // `used` ends one past the last buffer named, gaps included: attachment 0, none, attachment
      // 2, none gives 3, and three entries are put back later.
      if (s.draw_buffers[i] != GL_NONE) used = i + 1;
    }
    first = s.draw_buffers[0];
    if (used > 1) {
      const auto only = static_cast<GLenum>(first);
      // glDrawBuffers sets every buffer it is not given to GL_NONE, so one entry is enough to
      // silence the rest.
      glDrawBuffers(1, &only);
      s.draw_buffer_count = used;
    }
  }
  // With no first draw buffer there is no attachment whose encoding could be asked for.
  if (!caps.srgb_write_control || first == GL_NONE) return;
  GLint encoding = GL_LINEAR;
  // `first` names the attachment to ask about: GL_BACK on the surface, a colour attachment on an
  // app frame buffer.
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, static_cast<GLenum>(first),
                                        GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
  if (encoding != GL_SRGB || glIsEnabled(GL_FRAMEBUFFER_SRGB_EXT) != GL_TRUE) return;
  // While enabled, GL converts written values from linear to sRGB on such an attachment; disabled,
  // the program's values are stored as they are.
  glDisable(GL_FRAMEBUFFER_SRGB_EXT);
  s.srgb_disabled = true;
}

void GLStateGuard::RestoreTarget() const {
  const State& s = saved_;
  // A count above 1 is set only where SaveTarget cut the list down. Entries past the count were
  // GL_NONE, which glDrawBuffers gives them again unasked.
  if (s.draw_buffer_count > 1) {
    GLenum buffers[kMaxDrawBuffers];
    for (int i = 0; i < s.draw_buffer_count; ++i) {
      buffers[i] = static_cast<GLenum>(s.draw_buffers[i]);
    }
    glDrawBuffers(s.draw_buffer_count, buffers);
  }
  if (s.srgb_disabled) glEnable(GL_FRAMEBUFFER_SRGB_EXT);
}

void GLStateGuard::PrepareUpload(bool any_alignment) {
  State& s = saved_;
  // Alignment has a flag of its own because some uploads can do with any. A call with true saves
  // only the settings further down; a later call with false then adds the alignment without saving
  // the others twice.
  if (!alignment_saved_ && !any_alignment) {
    alignment_saved_ = true;
    s.unpack_alignment = GetInt(GL_UNPACK_ALIGNMENT);
    // With an alignment of 4, a row of 5 one-byte pixels is read as 8 bytes; with 1 it is the 5
    // bytes that tightly packed data holds.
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
  // A row length of 0 means the width of the upload itself; an app's value would make GL step
  // through the data with the wrong stride.
  if (s.unpack_row_length != 0) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (s.unpack_skip_rows != 0) glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  if (s.unpack_skip_pixels != 0) glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
}

void GLStateGuard::PrepareReadback() {
  // A second save would read the zeros set below and lose the app's values.
  if (readback_prepared_) return;
  readback_prepared_ = true;
  State& s = saved_;
  s.pack_buffer = GetInt(GL_PIXEL_PACK_BUFFER_BINDING);
  s.pack_row_length = GetInt(GL_PACK_ROW_LENGTH);
  s.pack_skip_rows = GetInt(GL_PACK_SKIP_ROWS);
  s.pack_skip_pixels = GetInt(GL_PACK_SKIP_PIXELS);
  // Read-backs go to client memory, never into an app's buffer.
  if (s.pack_buffer != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // As with uploads, 0 makes rows follow the width read, and the skips would move the first pixel
  // away from the start of the memory given.
  if (s.pack_row_length != 0) glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  if (s.pack_skip_rows != 0) glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  if (s.pack_skip_pixels != 0) glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
}

void GLStateGuard::RestoreReadback() const {
  // Without PrepareReadback the pack settings were never read, so there is nothing to put back.
  if (!readback_prepared_) return;
  const State& s = saved_;
  if (s.pack_buffer != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, Live(s.pack_buffer, glIsBuffer));
  if (s.pack_row_length != 0) glPixelStorei(GL_PACK_ROW_LENGTH, s.pack_row_length);
  if (s.pack_skip_rows != 0) glPixelStorei(GL_PACK_SKIP_ROWS, s.pack_skip_rows);
  if (s.pack_skip_pixels != 0) glPixelStorei(GL_PACK_SKIP_PIXELS, s.pack_skip_pixels);
}

// Gives the name to bind again, or 0 if the object is gone. If saved texture 12 was deleted
// meanwhile, binding 12 would create a new, empty texture under that number, and for a frame
// buffer or vertex array it would be an error.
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
  // Saved at the first bind of a draw; a create has already done it in the constructor.
  if (!array_buffer_saved_) {
    array_buffer_saved_ = true;
    saved_.array_buffer = GetInt(GL_ARRAY_BUFFER_BINDING);
    current_.array_buffer = saved_.array_buffer;
  }
  Update(&current_.array_buffer, static_cast<GLint>(buffer),
         [buffer] { glBindBuffer(GL_ARRAY_BUFFER, buffer); });
}

void GLStateGuard::BindDrawFramebuffer(GLuint framebuffer) {
  // Needs a guard that saved the target: otherwise the held value was not read from GL, and the
  // destructor does not bind the app's frame buffer again.
  Update(&current_.draw_framebuffer, static_cast<GLint>(framebuffer),
         [framebuffer] { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer); });
}

void GLStateGuard::BindTexture(int unit, GLenum target, GLuint texture) {
  // A unit out of range is ignored, so the arrays below are never indexed past their end: with two
  // units, 0 and 1 are taken and 2 is not.
  if (unit < 0 || unit >= units_) return;
  if (draw_) SaveUnit(unit);
  // A unit has a separate binding for each texture target, so the held value is chosen by target;
  // the 2D one is the default.
  GLint* held = &current_.textures[unit];
  if (target == GL_TEXTURE_EXTERNAL_OES) {
    if (!external_) {
      // The query needs the extension, which only such a draw has.
      external_ = true;
      // The first external bind saves all units at once, since one flag covers them and
      // RestoreUnits compares every unit when it is set.
      for (int i = units_ - 1; i >= 0; --i) {
        ActiveUnit(i);
        saved_.external_textures[i] = GetInt(GL_TEXTURE_BINDING_EXTERNAL_OES);
        current_.external_textures[i] = saved_.external_textures[i];
      }
    }
    held = &current_.external_textures[unit];
  } else if (target == GL_TEXTURE_2D_ARRAY) {
    // Array textures are saved unit by unit, so a draw that uses one unit queries one.
    if (!array_saved_[unit]) {
      array_saved_[unit] = true;
      ActiveUnit(unit);
      saved_.array_textures[unit] = GetInt(GL_TEXTURE_BINDING_2D_ARRAY);
      current_.array_textures[unit] = saved_.array_textures[unit];
    }
    held = &current_.array_textures[unit];
  }
  // The unit is made active only when the texture changes, so callers cannot count on `unit` being
  // active after this returns.
  Update(held, static_cast<GLint>(texture), [this, unit, target, texture] {
    ActiveUnit(unit);
    glBindTexture(target, texture);
  });
}

void GLStateGuard::TexturesChanged() {
  if (draw_) {
    // A unit not saved yet is read here as the app's, so this call has to come before anything
    // binds there without the guard.
    for (int i = 0; i < units_; ++i) SaveUnit(i);
  }
  // No unit and no texture has the value -1, so the next setter call reaches GL, and RestoreUnits
  // finds a difference and binds the app's texture again.
  current_.active_texture = -1;
  for (int i = 0; i < units_; ++i) {
    current_.textures[i] = -1;
    if (array_saved_[i]) current_.array_textures[i] = -1;
  }
}

void GLStateGuard::BindSampler(int unit, GLuint sampler) {
  if (unit < 0 || unit >= units_) return;
  if (draw_) SaveUnit(unit);
  // glBindSampler takes the unit's index, so the active unit does not matter here.
  Update(&current_.samplers[unit], static_cast<GLint>(sampler),
         [unit, sampler] { glBindSampler(static_cast<GLuint>(unit), sampler); });
}

void GLStateGuard::SetBlend(bool enabled) {
  const GLboolean wanted = enabled ? GL_TRUE : GL_FALSE;
  const DrawBufferZero zero(caps_.indexed);
  Update(&current_.blend, wanted, [zero, wanted] { zero.Blend(wanted); });
}

void GLStateGuard::BlendFunc(GLenum src, GLenum dst) {
  State& c = current_;
  // The same pair goes to colour and alpha: GL_ONE with GL_ONE_MINUS_SRC_ALPHA fills the four
  // places as one, other, one, other.
  const std::array<GLint, 4> wanted = {static_cast<GLint>(src), static_cast<GLint>(dst),
                                       static_cast<GLint>(src), static_cast<GLint>(dst)};
  // The four factors are gathered so that one comparison covers them: a difference in alpha alone
  // still makes the call. They are copied back afterwards, which changes nothing if the call was
  // skipped.
  std::array<GLint, 4> held = {c.blend_src_rgb, c.blend_dst_rgb, c.blend_src_alpha,
                               c.blend_dst_alpha};
  const DrawBufferZero zero(caps_.indexed);
  Update(&held, wanted, [zero, &wanted] { zero.Func(wanted[0], wanted[1], wanted[2], wanted[3]); });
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

void GLStateGuard::WriteDrawBuffers(int count) {
  // Without indexed masks one mask serves all draw buffers, and the constructor has already opened
  // it.
  if (!caps_.indexed) return;
  if (count > kMaxWrittenBuffers) count = kMaxWrittenBuffers;
  // Starts after the buffers already saved: a call with 2 and then one with 4 reads buffers 0 and
  // 1, then 2 and 3, and never takes an opened mask for the app's.
  for (int i = masks_saved_; i < count; ++i) {
    GLint* mask = buffer_masks_[i];
    glGetIntegeri_v(GL_COLOR_WRITEMASK, static_cast<GLuint>(i), mask);
    // Set when at least one channel is closed; fully open masks need neither the call here nor one
    // in the destructor.
    buffer_mask_set_[i] = mask[0] == 0 || mask[1] == 0 || mask[2] == 0 || mask[3] == 0;
    if (buffer_mask_set_[i])
      g_indexed.mask(static_cast<GLuint>(i), GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
  if (count > masks_saved_) masks_saved_ = count;
}

GLStateGuard::~GLStateGuard() {
  // Buffer 0 is left out because its mask was saved in color_mask and is put back with the rest of
  // the draw or create state.
  for (int i = 1; i < masks_saved_; ++i) {
    if (!buffer_mask_set_[i]) continue;
    const GLint* mask = buffer_masks_[i];
    g_indexed.mask(static_cast<GLuint>(i), mask[0] != 0 ? GL_TRUE : GL_FALSE,
                   mask[1] != 0 ? GL_TRUE : GL_FALSE, mask[2] != 0 ? GL_TRUE : GL_FALSE,
                   mask[3] != 0 ? GL_TRUE : GL_FALSE);
  }
  if (draw_) {
    // Must come before RestoreTarget: draw buffers belong to the frame buffer bound, so the app's
    // has to be bound again first.
    RestoreDraw();
    RestoreCoverage();
    RestoreTarget();
  } else {
    RestoreCreate();
  }
  RestoreReadback();
  // Last, because GL refuses to resume feedback unless the program it was started with is in use
  // again.
  ResumeFeedback();
}

// Puts nearly everything back without comparing, since the owner classes bind directly and
// current_ does not know what they left.
void GLStateGuard::RestoreCreate() {
  const State& s = saved_;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Live(s.draw_framebuffer, glIsFramebuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, Live(s.read_framebuffer, glIsFramebuffer));
  glUseProgram(Live(s.program, glIsProgram));
  glBindVertexArray(Live(s.vertex_array, glIsVertexArray));
  // The element buffer belongs to the vertex array just bound again; it was read under it.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Live(s.element_buffer, glIsBuffer));
  glBindBuffer(GL_ARRAY_BUFFER, Live(s.array_buffer, glIsBuffer));
  glBindBuffer(GL_COPY_WRITE_BUFFER, Live(s.copy_write_buffer, glIsBuffer));
  for (int i = 0; i < kUnits; ++i) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    glBindTexture(GL_TEXTURE_2D, Live(s.textures[i], glIsTexture));
    // A unit that had no sampler was not touched by the constructor; the others had theirs unbound
    // and get them back here.
    if (s.samplers[i] != 0) glBindSampler(static_cast<GLuint>(i), Live(s.samplers[i], glIsSampler));
  }
  // After the loop, which leaves its own last unit active.
  glActiveTexture(static_cast<GLenum>(s.active_texture));

  if (s.unpack_buffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, Live(s.unpack_buffer, glIsBuffer));
  // The constructor prepared uploads with alignment included, so all four values below were really
  // read.
  glPixelStorei(GL_UNPACK_ALIGNMENT, s.unpack_alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, s.unpack_row_length);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, s.unpack_skip_rows);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, s.unpack_skip_pixels);

  const DrawBufferZero zero(caps_.indexed);
  zero.Blend(s.blend);
  SetEnabled(GL_SCISSOR_TEST, s.scissor);
  SetEnabled(GL_DEPTH_TEST, s.depth);
  SetEnabled(GL_STENCIL_TEST, s.stencil);
  SetEnabled(GL_CULL_FACE, s.cull);
  SetEnabled(GL_RASTERIZER_DISCARD, s.discard);
  zero.Mask(s.color_mask);
  zero.Func(s.blend_src_rgb, s.blend_dst_rgb, s.blend_src_alpha, s.blend_dst_alpha);
  zero.Equation(s.blend_equation_rgb, s.blend_equation_alpha);
  glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
  glClearColor(s.clear_color[0], s.clear_color[1], s.clear_color[2], s.clear_color[3]);
}

void GLStateGuard::RestoreUnits() {
  const State& s = saved_;
  const State& c = current_;
  // From the last unit down: the app's active unit is most often unit 0.
  for (int i = units_ - 1; i >= 0; --i) {
    // A unit the draw never used has no saved binding to compare with, hence the flag before the
    // comparison.
    if (unit_saved_[i] && c.textures[i] != s.textures[i]) {
      ActiveUnit(i);
      glBindTexture(GL_TEXTURE_2D, Live(s.textures[i], glIsTexture));
    }
    if (external_ && c.external_textures[i] != s.external_textures[i]) {
      ActiveUnit(i);
      glBindTexture(GL_TEXTURE_EXTERNAL_OES, Live(s.external_textures[i], glIsTexture));
    }
    if (array_saved_[i] && c.array_textures[i] != s.array_textures[i]) {
      ActiveUnit(i);
      glBindTexture(GL_TEXTURE_2D_ARRAY, Live(s.array_textures[i], glIsTexture));
    }
    if (unit_saved_[i] && c.samplers[i] != s.samplers[i]) {
      glBindSampler(static_cast<GLuint>(i), Live(s.samplers[i], glIsSampler));
    }
  }
  // Follows the loop because ActiveUnit may have moved the active unit while binding.
  if (c.active_texture != s.active_texture) glActiveTexture(static_cast<GLenum>(s.active_texture));
}

void GLStateGuard::RestoreUnpack() const {
  const State& s = saved_;
  if (s.unpack_buffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, Live(s.unpack_buffer, glIsBuffer));
  // Tested by its own flag: after PrepareUpload(true) alone the alignment was neither read nor
  // changed.
  if (alignment_saved_ && s.unpack_alignment != 1) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, s.unpack_alignment);
  }
  if (s.unpack_row_length != 0) glPixelStorei(GL_UNPACK_ROW_LENGTH, s.unpack_row_length);
  if (s.unpack_skip_rows != 0) glPixelStorei(GL_UNPACK_SKIP_ROWS, s.unpack_skip_rows);
  if (s.unpack_skip_pixels != 0) glPixelStorei(GL_UNPACK_SKIP_PIXELS, s.unpack_skip_pixels);
}

// Makes a GL call only where the draw left something different from what the app had, which keeps
// an ordinary draw cheap. Tracked values are compared with current_, the others are judged by what
// was saved.
void GLStateGuard::RestoreDraw() {
  const State& s = saved_;
  State& c = current_;
  // When the target was not saved there is no known frame buffer to return to, so the binding
  // stays as it is.
  if (target_saved_ && c.draw_framebuffer != s.draw_framebuffer) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Live(s.draw_framebuffer, glIsFramebuffer));
  }
  if (c.program != s.program) glUseProgram(Live(s.program, glIsProgram));
  if (c.vertex_array != s.vertex_array) glBindVertexArray(Live(s.vertex_array, glIsVertexArray));
  // The flag matters here: without a save, neither value was read from GL.
  if (array_buffer_saved_ && c.array_buffer != s.array_buffer) {
    glBindBuffer(GL_ARRAY_BUFFER, Live(s.array_buffer, glIsBuffer));
  }
  RestoreUnits();
  if (upload_prepared_) RestoreUnpack();

  const DrawBufferZero zero(caps_.indexed);
  if (c.blend != s.blend) zero.Blend(s.blend);
  // No setter turns these five on, so those found off are still off and need no call.
  if (s.scissor == GL_TRUE) glEnable(GL_SCISSOR_TEST);
  if (s.depth == GL_TRUE) glEnable(GL_DEPTH_TEST);
  if (s.stencil == GL_TRUE) glEnable(GL_STENCIL_TEST);
  if (s.cull == GL_TRUE) glEnable(GL_CULL_FACE);
  if (s.discard == GL_TRUE) glEnable(GL_RASTERIZER_DISCARD);
  if (s.color_mask[0] != GL_TRUE || s.color_mask[1] != GL_TRUE || s.color_mask[2] != GL_TRUE ||
      s.color_mask[3] != GL_TRUE) {
    zero.Mask(s.color_mask);
  }
  if (c.blend_src_rgb != s.blend_src_rgb || c.blend_dst_rgb != s.blend_dst_rgb ||
      c.blend_src_alpha != s.blend_src_alpha || c.blend_dst_alpha != s.blend_dst_alpha) {
    zero.Func(s.blend_src_rgb, s.blend_dst_rgb, s.blend_src_alpha, s.blend_dst_alpha);
  }
  // The equation was forced to GL_FUNC_ADD only if it differed, so the same test tells whether it
  // has to be put back.
  if (s.blend_equation_rgb != GL_FUNC_ADD || s.blend_equation_alpha != GL_FUNC_ADD) {
    zero.Equation(s.blend_equation_rgb, s.blend_equation_alpha);
  }
  if (c.viewport != s.viewport)
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
}

}  // namespace ostra
