// GLContextMark: tells whether the share group the library's GL names were made in is current.
#ifndef OSTRA_OPENGL_GL_CONTEXT_MARK_H_
#define OSTRA_OPENGL_GL_CONTEXT_MARK_H_

#include <cstdint>

#include "image-matting/src/opengl/gl_name.h"

namespace ostra {

// Tells whether GL names made earlier are valid on the context that is current now.
//
// A lost context takes its objects with it, and the names of a new context start over, so a
// name alone says nothing, and neither does a context handle, which a later context may
// reuse. The mark is a 16-byte buffer object holding a token unique in the process: it is
// found again, by its name with that size and those bytes, exactly on the context it was
// made on or one that shares its objects. Asking makes no EGL call and raises no GL error;
// with no context current the answer is false.
class GLContextMark {
 public:
  static constexpr int kTokenSize = 16;

  GLContextMark() = default;
  ~GLContextMark() = default;
  GLContextMark(const GLContextMark&) = delete;
  GLContextMark& operator=(const GLContextMark&) = delete;
  GLContextMark(GLContextMark&&) = default;
  GLContextMark& operator=(GLContextMark&&) = default;

  // Makes the buffer on the current context; false (with a log line) when GL gives none.
  bool Create();
  bool IsCurrent() const;
  unsigned GetId() const { return buffer_.get(); }

  // False on a thread where no context is current: GL answers nothing there.
  static bool AnyContextCurrent();

 private:
  GLBufferName buffer_;
  uint8_t token_[kTokenSize] = {};
};

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_CONTEXT_MARK_H_
