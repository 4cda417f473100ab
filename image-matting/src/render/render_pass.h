#ifndef OSTRA_RENDER_RENDER_PASS_H_
#define OSTRA_RENDER_RENDER_PASS_H_

#include <GLES3/gl3.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image-matting/src/opengl/gl_context_slots.h"
#include "image-matting/src/opengl/gl_state.h"

namespace ostra {

// One pass of a renderer: what its program is made of, and the program of the context it draws
// on now, with its uniforms looked up once after linking and set only when their value changes.
//
// A program is drawn with on the context it was made for only: each context the renderer draws
// on has programs of its own, in the renderer's slot there (GLContextSlot::programs), made
// there on the first draw and shared with the other renderers drawing on that context
// (GLContextRecord). They go with the last renderer holding them, deleted with their context
// current, so no context's draws ever lose their program to another context's deletion.
class RenderPass {
 public:
  // A float uniform that never changes: set once, when the program is made.
  using Constant = std::pair<int, float>;

  RenderPass() = default;
  RenderPass(const RenderPass&) = delete;
  RenderPass& operator=(const RenderPass&) = delete;

  // Names the program, pass `index` of its renderer's slots, and builds it on the slot's
  // context. `samplers`: the sampler uniforms, the i-th on unit i. `uniforms`: the uniforms
  // that the setters set by their index in this list. False (with the program's log lines) on
  // failure, and the pass is not selected anywhere. The program made is current through
  // `state`.
  bool Build(int index, GLContextSlot* slot, GLStateGuard* state, const std::string& vertex,
             const std::string& fragment, std::initializer_list<const char*> samplers,
             std::initializer_list<const char*> uniforms,
             std::initializer_list<Constant> constants = {});
  // The program of the slot's context becomes the one the calls below use, made there first
  // when the renderer never drew there. False when it cannot be made.
  bool Select(GLContextSlot* slot, GLStateGuard* state);
  // Whether the pass has a program on the context it was selected for last.
  bool built() const { return program_ != nullptr; }
  GLuint id() const;

  // Makes the program current (through the draw's guard).
  void Use(GLStateGuard* state) const;
  // With the program current; each set only when the uniform holds another value.
  void SetFloat(int index, float value);
  void SetInt(int index, GLint value);
  void SetInt2(int index, GLint x, GLint y);
  void SetFloat2(int index, float x, float y);
  // Location of the `index`-th uniform of Build's list, -1 when the program has none.
  GLint uniform(int index) const;

 private:
  struct Recipe {
    std::string vertex;
    std::string fragment;
    std::vector<std::string> samplers;
    std::vector<std::string> uniforms;
    std::vector<Constant> constants;
    std::string key;  // all of the above: passes of the same key share a program
  };

  // Makes the program on the slot's context, or takes the one another renderer made there.
  bool Make(GLContextSlot* slot, GLStateGuard* state);
  // True when there is nothing to set: uniform `index` holds `value` already, or the program has
  // no such uniform. Records `value` as what the uniform holds.
  bool Holds(int index, const GLPassProgram::Value& value);

  std::shared_ptr<const Recipe> recipe_;
  size_t index_ = 0;
  GLPassProgram* program_ = nullptr;  // the slot's, which outlives the selection
};

}  // namespace ostra

#endif  // OSTRA_RENDER_RENDER_PASS_H_
