#ifndef OSTRA_OPENGL_GL_CHECK_H_
#define OSTRA_OPENGL_GL_CHECK_H_

#include "log/ostra_log.h"

namespace ostra {

// Reads glGetError() once; logs a pending error under tag "OpenGL" with the given call site.
// Returns true when no error was pending.
bool CheckGlError(const char* file, int line);

// Per-call checks on the draw path. Off by default: on a phone's driver every glGetError is a
// round trip to the driver's thread, so a draw checks once per pass. Tests and debugging turn
// them on to have an error reported at the very call that raised it.
void SetGLCheckEveryCall(bool enabled);
bool GLCheckEveryCall();

}  // namespace ostra

// Put right after a GL call: logs the call's error, if any, and goes on.
#define OSTRA_GL_CHECK() ((void)::ostra::CheckGlError(::ostra::Basename(__FILE__), __LINE__))

// Put right after a GL call: logs the call's error, if any, and returns false from the caller.
#define OSTRA_GL_CHECK_RETURN()                                                      \
  do {                                                                               \
    if (!::ostra::CheckGlError(::ostra::Basename(__FILE__), __LINE__)) return false; \
  } while (0)

// After a GL call of the draw path: checked only while SetGLCheckEveryCall(true).
#define OSTRA_GL_CHECK_CALL()            \
  ((void)(::ostra::GLCheckEveryCall() && \
          !::ostra::CheckGlError(::ostra::Basename(__FILE__), __LINE__)))

#endif  // OSTRA_OPENGL_GL_CHECK_H_
