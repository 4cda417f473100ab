// The GL error check: one glGetError after a GL call, logged with the call's file and line.
#ifndef OSTRA_OPENGL_GL_CHECK_H_
#define OSTRA_OPENGL_GL_CHECK_H_

#include "log/ostra_log.h"

namespace ostra {

// Reads glGetError() once; logs a pending error under tag "OpenGL" with the given call site.
// Returns true when no error was pending. The draw path checks once per pass, not per call: on
// a phone's driver every glGetError is a round trip to the driver's thread.
bool CheckGlError(const char* file, int line);

}  // namespace ostra

// Put right after a GL call: logs the call's error, if any, and goes on.
#define OSTRA_GL_CHECK() ((void)::ostra::CheckGlError(::ostra::Basename(__FILE__), __LINE__))

// Put right after a GL call: logs the call's error, if any, and returns false from the caller.
#define OSTRA_GL_CHECK_RETURN()                                                      \
  do {                                                                               \
    if (!::ostra::CheckGlError(::ostra::Basename(__FILE__), __LINE__)) return false; \
  } while (0)

#endif  // OSTRA_OPENGL_GL_CHECK_H_
