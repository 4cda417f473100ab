#include "image-matting/src/opengl/gl_check.h"

#include <GLES3/gl3.h>

#include "image-matting/src/opengl/gl_types.h"

namespace ostra {

bool CheckGlError(const char* file, int line) {
  // One flag per check: a second pending error is left for the next check.
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) return true;
  OstraLog::PrintLogLimited(kLogError, "OpenGL", file, line, "GL ERROR, err no=%d, err str=%s",
                            static_cast<int>(error), glEnumName(error));
  return false;
}

}  // namespace ostra
