#ifndef OSTRA_RENDER_RENDER_PASS_H_
#define OSTRA_RENDER_RENDER_PASS_H_

#include <GLES3/gl3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "image-matting/src/opengl/gl_name.h"
#include "image-matting/src/opengl/gl_program.h"
#include "image-matting/src/opengl/gl_state.h"

namespace ostra {

// One program of a pass, with its uniforms looked up once after linking and its sampler
// units set once. Uniforms are set only when their value changes; the values live in the
// program.
//
// Renderers share their programs: passes built from the same texts for the same share group
// (contexts sharing objects), on the same thread, hold one program, which is deleted when the
// last of them goes, unless the group is kept (KeepAcrossContexts). A view holds a handful of
// programs less, and one context's draws never lose their program to another's deletion.
class RenderPass {
 public:
  RenderPass() = default;
  RenderPass(const RenderPass&) = delete;
  RenderPass& operator=(const RenderPass&) = delete;
  RenderPass(RenderPass&&) = default;
  RenderPass& operator=(RenderPass&&) = default;

  // `samplers`: the sampler uniforms, the i-th on unit i. `uniforms`: the uniforms that the
  // setters set by their index in this list. False (with the program's log lines) on failure.
  bool Build(const std::string& vertex, const std::string& fragment,
             std::initializer_list<const char*> samplers,
             std::initializer_list<const char*> uniforms);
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

  // A renderer of this pass's share group drew on a second context, or is destroyed or created
  // again on a context it did not draw on: the group's programs are kept from now on, for
  // the renderers to come. Deleting a program while another context may still have draws
  // with it queued crashes llvmpipe at that context's next draw; a driver gives no way to know
  // when those have run, so the programs are never deleted (a dozen per share group).
  void KeepAcrossContexts();

  // The program and what its uniforms hold, shared by the passes of a share group.
  struct Program;

 private:
  // True when there is nothing to set: uniform `index` holds (a, b) already, or the program has
  // no such uniform. Records (a, b) as what the uniform holds.
  bool Holds(int index, float a, float b);

  std::shared_ptr<Program> program_;
};

}  // namespace ostra

#endif  // OSTRA_RENDER_RENDER_PASS_H_
