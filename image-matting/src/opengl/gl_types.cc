/*
 * Two stateless switches turn a buffer usage into the hint glBufferData takes and a GL code into
 * text; neither makes a GL call, so no current context is needed.
 */
#include "image-matting/src/opengl/gl_types.h"

namespace ostra {

GLenum GLTypes::Map(BufferUsage usage) {
  switch (usage) {
    case kBufferUsageStream:
      return GL_STREAM_DRAW;
    case kBufferUsageDynamic:
      return GL_DYNAMIC_DRAW;
    // kBufferUsageStatic and any value outside the enum end here, so GL still gets a valid hint.
    default:
      return GL_STATIC_DRAW;
  }
}

const char* glEnumName(unsigned int value) {
  switch (value) {
    case 0x0500:
      return "GL_INVALID_ENUM";
    case 0x0501:
      return "GL_INVALID_VALUE";
    case 0x0502:
      return "GL_INVALID_OPERATION";
    case 0x0505:
      return "GL_OUT_OF_MEMORY";
    case 0x0506:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case 0x1702:
      return "GL_TEXTURE";
    case 0x8CD6:
      return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case 0x8CD7:
      return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case 0x8CDD:
      return "GL_FRAMEBUFFER_UNSUPPORTED";
    case 0x8D41:
      return "GL_RENDERBUFFER";
    // Zero (GL_NO_ERROR) lands here too; like every result it is a string literal, never null and
    // not to be freed.
    default:
      return "<GLenum?>";
  }
}

}  // namespace ostra
