// The library's buffer-usage hint and its GL enum, and the names of GL's error and status codes.
#ifndef OSTRA_OPENGL_GL_TYPES_H_
#define OSTRA_OPENGL_GL_TYPES_H_

#include <GLES3/gl3.h>

#include <cstdint>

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

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_TYPES_H_
