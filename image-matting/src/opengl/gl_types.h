#ifndef OSTRA_OPENGL_GL_TYPES_H_
#define OSTRA_OPENGL_GL_TYPES_H_

#include <GLES3/gl3.h>

#include <cstdint>

#include "log/ostra_log.h"

namespace ostra {

enum BufferUsage : uint8_t {
  kBufferUsageStatic = 0,
  kBufferUsageDynamic = 1,
  kBufferUsageStream = 2,
};

struct GLTypes {
  static GLenum Map(BufferUsage usage);
};

// Standard name of a GL error or frame-buffer status code; "<GLenum?>" for any other value.
const char* glEnumName(unsigned int value);

// Reads glGetError() once; logs a pending error under tag "OpenGL" with the given call site.
// Returns true when no error was pending.
bool CheckGlError(const char* file, int line);

}  // namespace ostra

// Put right after a GL call: logs the call's error, if any, and goes on.
#define OSTRA_GL_CHECK() ((void)::ostra::CheckGlError(::ostra::Basename(__FILE__), __LINE__))

// Put right after a GL call: logs the call's error, if any, and returns false from the caller.
#define OSTRA_GL_CHECK_RETURN()                                                 \
  do {                                                                          \
    if (!::ostra::CheckGlError(::ostra::Basename(__FILE__), __LINE__)) return false; \
  } while (0)

#endif  // OSTRA_OPENGL_GL_TYPES_H_
