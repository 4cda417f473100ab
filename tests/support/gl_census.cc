/*
 * Takes stock of the GL objects living on the current context, and plants and rechecks a fixed set
 * of app objects there. TakeCensus asks GL about names one by one, so two results can be compared
 * to see what was created or deleted in between. MakeAppObjects and AppBuffersIntact share
 * kAppBytes: the first uploads it, the second reads it back. The check looks for buffers by the
 * literal names 1 to 3, so it relies on the buffers having been made while those names were free.
 */
#include "tests/support/gl_census.h"

#include <cstdint>
#include <cstring>

namespace korvo::test {

namespace {
const uint8_t kAppBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
}  // namespace

std::ostream& operator<<(std::ostream& out, const Census& c) {
  auto list = [&](const char* kind, const std::vector<GLuint>& names) {
    out << kind << " {";
    for (GLuint n : names) out << " " << n;
    out << " } ";
  };
  list("textures", c.textures);
  list("buffers", c.buffers);
  list("framebuffers", c.framebuffers);
  list("vertex arrays", c.vertex_arrays);
  list("programs", c.programs);
  list("shaders", c.shaders);
  list("samplers", c.samplers);
  list("renderbuffers", c.renderbuffers);
  list("queries", c.queries);
  list("transform feedbacks", c.transform_feedbacks);
  return out;
}

Census TakeCensus(GLuint scan) {
  Census c;
  // Name 0 is never an object, so the scan starts at 1; names above `scan` go unseen. Ascending
  // order keeps each list sorted, which lets two censuses be compared element by element.
  for (GLuint name = 1; name <= scan; ++name) {
    if (glIsTexture(name)) c.textures.push_back(name);
    if (glIsBuffer(name)) c.buffers.push_back(name);
    if (glIsFramebuffer(name)) c.framebuffers.push_back(name);
    if (glIsVertexArray(name)) c.vertex_arrays.push_back(name);
    if (glIsProgram(name)) c.programs.push_back(name);
    if (glIsShader(name)) c.shaders.push_back(name);
    if (glIsSampler(name)) c.samplers.push_back(name);
    if (glIsRenderbuffer(name)) c.renderbuffers.push_back(name);
    if (glIsQuery(name)) c.queries.push_back(name);
    if (glIsTransformFeedback(name)) c.transform_feedbacks.push_back(name);
  }
  return c;
}

void MakeAppObjects() {
  GLuint textures[3];
  glGenTextures(3, textures);
  // glGenTextures only reserves names; the first bind creates the object, and until then
  // glIsTexture says no.
  for (GLuint t : textures) glBindTexture(GL_TEXTURE_2D, t);
  glBindTexture(GL_TEXTURE_2D, 0);
  GLuint buffers[3];
  glGenBuffers(3, buffers);
  for (GLuint b : buffers) {
    glBindBuffer(GL_COPY_WRITE_BUFFER, b);
    glBufferData(GL_COPY_WRITE_BUFFER, sizeof(kAppBytes), kAppBytes, GL_STATIC_DRAW);
  }
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  GLuint vertex_array = 0;
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  glBindVertexArray(0);
  glCreateProgram();
}

bool AppBuffersIntact() {
  for (GLuint b = 1; b <= 3; ++b) {
    if (!glIsBuffer(b)) return false;
    glBindBuffer(GL_COPY_WRITE_BUFFER, b);
    // The pointer is valid only until the unmap, so the comparison comes first. Mapping fails with
    // null if the buffer holds fewer than 16 bytes, which counts as not intact.
    const void* p = glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, sizeof(kAppBytes), GL_MAP_READ_BIT);
    const bool same = p != nullptr && memcmp(p, kAppBytes, sizeof(kAppBytes)) == 0;
    glUnmapBuffer(GL_COPY_WRITE_BUFFER);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    if (!same) return false;
  }
  return true;
}

}  // namespace korvo::test
