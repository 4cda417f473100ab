#ifndef OSTRA_OPENGL_GL_CONTEXT_SLOTS_H_
#define OSTRA_OPENGL_GL_CONTEXT_SLOTS_H_

#include <GLES3/gl3.h>

#include <array>
#include <memory>
#include <vector>

#include "image-matting/src/opengl/gl_context_record.h"
#include "image-matting/src/opengl/gl_frame_buffer.h"
#include "image-matting/src/opengl/gl_name.h"
#include "image-matting/src/opengl/gl_state.h"

namespace ostra {

// What a renderer keeps on one context of those it draws on: the objects contexts do not share.
//
// A slot is recognised on the current context by what its vertex array records: the slot's own
// element buffer, a buffer name nothing else holds (buffers are shared, so no vertex array of
// another context, and none of the app's, records it). The number of a vertex array alone says
// nothing: every context counts from 1, and drivers hand a deleted name out again.
struct GLContextSlot {
  static constexpr int kFramebuffers = 3;

  // The context's record, and the renderer's programs there, by the renderer's pass index:
  // programs are drawn with on the context they were made for only.
  std::shared_ptr<GLContextRecord> context;
  std::vector<std::shared_ptr<GLPassProgram>> programs;
  GLVertexArrayName vertex_array;
  GLBufferName elements;
  int tex_coords = -1;  // the texture coordinate set the vertex array reads
  std::array<GLPassFramebuffer, kFramebuffers> framebuffers;
};

// The slots of one renderer, one per context it drew on.
class GLContextSlots {
 public:
  GLContextSlots() = default;
  // Deletes the objects of the current context's slot; those of other contexts are left, with
  // one warning, since they cannot be deleted from here.
  ~GLContextSlots();
  GLContextSlots(const GLContextSlots&) = delete;
  GLContextSlots& operator=(const GLContextSlots&) = delete;

  // The current context's slot, its vertex array bound through `state`; null when there is
  // none yet (which leaves some vertex array bound).
  GLContextSlot* Find(GLStateGuard* state);
  // A new, empty slot for the current context.
  GLContextSlot* Add();
  // Whether one of the slots is the current context's; the vertex array binding is kept.
  bool AnyCurrent() const;
  // Target textures were deleted: every context's frame buffers attach theirs again.
  void ForgetAttachments();

  // The one line for names left to a context that is not current, under `tag`.
  static void WarnLeft(const char* tag);

  size_t size() const { return slots_.size(); }
  const GLContextSlot& slot(size_t i) const { return *slots_[i]; }

 private:
  // Whether `slot` is the current context's. Binds its vertex array when it is one, through
  // `state` (or directly, without a guard).
  static bool IsCurrent(const GLContextSlot& slot, GLStateGuard* state);

  std::vector<std::unique_ptr<GLContextSlot>> slots_;
};

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_CONTEXT_SLOTS_H_
