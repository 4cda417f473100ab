#ifndef OSTRA_OPENGL_GL_CONTEXT_RECORD_H_
#define OSTRA_OPENGL_GL_CONTEXT_RECORD_H_

#include <GLES3/gl3.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image-matting/src/opengl/gl_context_mark.h"
#include "image-matting/src/opengl/gl_name.h"
#include "image-matting/src/opengl/gl_program.h"
#include "image-matting/src/opengl/gl_state.h"

namespace ostra {

// A linked program with its uniform locations, looked up once, and what its uniforms hold, so
// that a uniform is set only when its value changes.
struct GLPassProgram {
  // What a uniform holds: the bits of its one or two components, ints and floats alike, so
  // that a comparison is exact for both.
  using Value = std::array<uint32_t, 2>;

  GLProgram program;
  std::vector<GLint> locations;
  std::vector<Value> values;
  std::vector<bool> set;
};

// What the library keeps once per GL context (not per share group), for every renderer drawing
// there: the programs, each used on this context only.
//
// Programs are shared objects, but one program drawn with on two contexts is deleted, sooner
// or later, while the other context may still have draws with it queued, and nothing tells
// when those have run (llvmpipe crashes at that context's next draw). So each context has
// programs of its own, shared by the renderers drawing there and deleted there, with that
// context current, when the last of them goes.
//
// The record is recognised as the slots are: by a vertex array of its own (vertex arrays are
// not shared) whose element buffer is the record's context mark, a buffer holding a token no
// other buffer holds.
class GLContextRecord {
 public:
  GLContextRecord() = default;
  // Its names go with it: deleted unless a ScopedGLAbandon lives on the thread. Its owners
  // drop it with its context current, or inside one.
  ~GLContextRecord() = default;
  GLContextRecord(const GLContextRecord&) = delete;
  GLContextRecord& operator=(const GLContextRecord&) = delete;

  // The record of the current context made on this thread, made when there is none; null when
  // no context is current or GL gives no names. Binds vertex arrays through `state`.
  static std::shared_ptr<GLContextRecord> Current(GLStateGuard* state);

  // GL_MAX_TEXTURE_SIZE of the context, learnt once when the record is made.
  GLint max_texture_size() const { return max_texture_size_; }

  // The program of `key` on this context while any of its users holds it.
  std::shared_ptr<GLPassProgram> Find(const std::string& key) const;
  void Share(const std::string& key, const std::shared_ptr<GLPassProgram>& program);

 private:
  // Whether the record is the current context's. Leaves its vertex array bound when it is.
  bool IsCurrent(GLStateGuard* state) const;

  GLContextMark mark_;
  GLVertexArrayName vertex_array_;
  std::thread::id thread_;
  GLint max_texture_size_ = 0;
  std::map<std::string, std::weak_ptr<GLPassProgram>> programs_;
};

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_CONTEXT_RECORD_H_
